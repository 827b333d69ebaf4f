// decompress_lrs and its checked form against worked vectors and the reference decoder.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>

#include "ondrelmoor_dat/record_check.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "support/lzss_compressor.hpp"
#include "support/reference_lrs_decoder.hpp"

namespace ondrelmoor_dat {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::istringstream in{std::string(text)};
    unsigned value = 0;
    while (in >> std::hex >> value) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

TEST(DecompressLrs, WorkedVectors) {
    using enum DecodeEnd;
    struct Case {
        const char* input;
        const char* output;
        DecodeEnd end;  // what the checked decode says of it
        const char* why;
    };
    const Case cases[] = {
        {"06 00 00 00 10 61 62 63 03 01", "61 62 63 61 62 63", declared_size_reached, "three literals, then distance 3 length 3"},
        {"05 00 00 00 40 61 01 02", "61 61 61 61 61", declared_size_reached, "distance 1 overlaps its own output"},
        {"06 00 00 00 20 61 62 04 02", "61 62 61 61 61 62", declared_size_reached, "distance beyond the output reads position 0"},
        {"0A 00 00 00 40 61 00 05", "61", end_marker, "end marker"},
        {"03 00 00 00 00 61 62 63 64", "61 62 63", stream_left_over, "declared size cuts the fourth literal"},
        {"03 00 00 00 40 61 01 0F", "61 61 61", stream_left_over, "declared size cuts a back-reference midway"},
        {"61 62 63", "61 62 63", no_declared_size, "too short for a size header"},
        {"", "", no_declared_size, "empty input"},
        {"00 00 00 00 00 61 62", "", stream_left_over, "declared size 0"},
        {"04 00 00 00", "", stream_exhausted, "header without a stream"},
        {"05 00 00 00 80", "", stream_exhausted, "back-reference announced, no bytes"},
        {"05 00 00 00 40 61 01", "61", stream_exhausted, "back-reference cut after one byte"},
        {"05 00 00 00 00", "", stream_exhausted, "literal announced, stream ended"},
        {"05 00 00 00 80 01 00 61", "", reference_before_output, "a leading back-reference has nothing to copy"},
        {"20 00 00 00 00 61 62 63 64 65 66 67 68 FF 07 07 06 00", "61 62 63 64 65 66 67 68 62 63 64 65 66 67 68 62 63 65 66",
         stream_exhausted, "a group of eight back-references after eight literals, cut short by the stream"},
        {"09 00 00 00 00 61 62 63 64 65 66 67 68 00 69", "61 62 63 64 65 66 67 68 69", declared_size_reached,
         "second flag byte all literals"},
        // What follows the declared size decides between a whole record and a left-over stream.
        {"03 00 00 00 10 61 62 63 00 00", "61 62 63", declared_size_reached, "an end marker after the declared size"},
        {"03 00 00 00 10 61 62 63 00 0F", "61 62 63", declared_size_reached, "an end marker's length bits are ignored"},
        {"03 00 00 00 10 61 62 63 01 00", "61 62 63", stream_left_over, "a back-reference after the declared size"},
        {"03 00 00 00 10 61 62 63 05", "61 62 63", declared_size_reached, "a back-reference cut short is no token"},
        {"03 00 00 00 00 61 62 63 64 65 66 67 68", "61 62 63", stream_left_over, "literals after the declared size"},
        {"08 00 00 00 00 61 62 63 64 65 66 67 68 FF", "61 62 63 64 65 66 67 68", declared_size_reached,
         "a flag byte with no token after it"},
        {"08 00 00 00 00 61 62 63 64 65 66 67 68 00 69", "61 62 63 64 65 66 67 68", stream_left_over,
         "a literal in the next group"},
        // Inputs long enough for the whole-group path, which stops on its own.
        {"FF 00 00 00 00 61 62 63 64 65 66 67 68 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "61 62 63 64 65 66 67 68", end_marker, "an end marker among whole groups"},
        {"FF 00 00 00 80 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         "", reference_before_output, "a leading back-reference among whole groups"},
    };
    std::vector<std::uint8_t> reused(100, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decompress_lrs(hex(c.input)), hex(c.output));
        EXPECT_EQ(testing::reference_decompress_lrs(hex(c.input)), hex(c.output));
        const std::vector<std::uint8_t> input = hex(c.input);
        const DecodeOutcome outcome = decompress_lrs_checked(input, reused);
        EXPECT_EQ(outcome.end, c.end) << to_string(outcome.end);
        // The size it was held to, as the stream's first four bytes give it.
        EXPECT_EQ(outcome.declared_size, input.size() < 4 ? 0u
                                                           : (std::uint32_t{input[0]} | std::uint32_t{input[1]} << 8 |
                                                              std::uint32_t{input[2]} << 16 | std::uint32_t{input[3]} << 24));
        EXPECT_EQ(reused, hex(c.output));
    }
}

TEST(DecompressLrs, MaximalTokenFieldsDecode) {
    // 34 2F: distance 0x234 (564) and length 17, read from a 564-byte window.
    std::vector<std::uint8_t> input = {0x45, 0x02, 0, 0};  // declared 581
    std::vector<std::uint8_t> expected;
    for (int group = 0; group < 564 / 8 + 1; ++group) {
        const bool last = group == 564 / 8;
        input.push_back(last ? 0x08 : 0x00);  // 564 = 70 * 8 + 4: four literals, then the reference
        for (int k = 0; k < (last ? 4 : 8); ++k) {
            const auto b = static_cast<std::uint8_t>(expected.size() * 7);
            input.push_back(b);
            expected.push_back(b);
        }
    }
    input.push_back(0x34);
    input.push_back(0x2F);
    for (std::size_t k = 0; k < 17; ++k) expected.push_back(expected[k]);
    EXPECT_EQ(decompress_lrs(input), expected);
}

TEST(DecompressLrs, AHugeDeclaredSizeDoesNotReserveIt) {
    const std::vector<std::uint8_t> input = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x61, 0xF0, 0x0F};
    EXPECT_EQ(decompress_lrs(input).size(), 18u);
}

TEST(DecompressLrs, RoundTripsTheTestCompressor) {
    std::mt19937 random(42);
    for (std::size_t size : {0u, 1u, 2u, 17u, 100u, 5000u, 70000u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        // Runs and repeats from a small alphabet so that references of every length occur.
        for (std::size_t k = 0; k < size; ++k) {
            data[k] = (random() % 4 == 0 || k < 20) ? static_cast<std::uint8_t>(random() % 6)
                                                    : data[k - 1 - random() % std::min<std::size_t>(k, 4000)];
        }
        const std::vector<std::uint8_t> compressed = testing::compress_lrs(data);
        EXPECT_EQ(decompress_lrs(compressed), data);
        std::vector<std::uint8_t> checked;
        EXPECT_EQ(decompress_lrs_checked(compressed, checked), (DecodeOutcome{DecodeEnd::declared_size_reached,
                                                                              static_cast<std::uint32_t>(size)}));
        EXPECT_EQ(checked, data);
        if (size > 1000) {
            EXPECT_LT(compressed.size(), size);
        }
    }
}

TEST(DecompressLrs, AgreesWithTheReferenceDecoderOnArbitraryStreams) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> reused;
    std::array<int, 6> ends{};  // by DecodeEnd
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> input(random() % 200);
        for (auto& b : input) b = static_cast<std::uint8_t>(random());
        if (input.size() >= 4) {
            input[2] = input[3] = 0;  // declared sizes that the stream can reach
            input[1] = static_cast<std::uint8_t>(input[1] & 0x03);
        }
        const std::vector<std::uint8_t> expected = testing::reference_decompress_lrs(input);
        ASSERT_EQ(decompress_lrs(input), expected) << "round " << round;
        // The checked decode, into a buffer that still holds the previous round's output.
        const DecodeEnd end = decompress_lrs_checked(input, reused).end;
        ASSERT_EQ(reused, expected) << "round " << round;
        const bool full = input.size() >= 4 && expected.size() == (std::size_t{input[0]} | std::size_t{input[1]} << 8);
        ASSERT_EQ(end == DecodeEnd::declared_size_reached || end == DecodeEnd::stream_left_over, full) << "round " << round;
        ++ends[static_cast<std::size_t>(end)];
    }
    // Random bytes almost never stop exactly at the declared size (the compressor's round trips
    // above do); every other ending occurs.
    for (std::size_t end = 0; end < ends.size(); ++end) {
        if (static_cast<DecodeEnd>(end) == DecodeEnd::declared_size_reached) continue;
        EXPECT_GT(ends[end], 0) << to_string(static_cast<DecodeEnd>(end)) << " never occurred";
    }
}

// Token streams of whole groups (long enough for the paths that take a group at a time), with
// end markers, leading references, declared sizes that cut a group or a reference anywhere, and
// streams cut short: the verdict made without decoding must be the one made by decoding.
TEST(DecompressLrs, AVerdictWithoutDecodingSaysWhatDecodingSays) {
    std::mt19937 random(11);
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    DatFileEntry entry;
    entry.bit_flags = DatFileEntry::compressed_flag;
    std::vector<std::uint8_t> decoded;
    std::array<int, 4> problems{};  // by RecordProblem
    int cut_by_size = 0;
    int stopped_by_marker = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::uint8_t> stream;
        const std::uint32_t groups = below(40);
        for (std::uint32_t g = 0; g < groups; ++g) {
            const std::uint32_t kind = below(4);
            const auto flags = static_cast<std::uint8_t>(kind == 0 ? 0x00 : kind == 1 ? 0xFF : random());
            stream.push_back(flags);
            for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
                if ((flags & mask) == 0) {
                    stream.push_back(static_cast<std::uint8_t>(random()));
                    continue;
                }
                const bool end_marker = below(150) == 0;
                const std::uint32_t distance = end_marker ? 0 : 1 + below(4095);
                stream.push_back(static_cast<std::uint8_t>(distance));
                stream.push_back(static_cast<std::uint8_t>((distance >> 4 & 0xF0) | below(16)));
            }
        }
        if (below(3) == 0) stream.resize(below(static_cast<std::uint32_t>(stream.size()) + 1));  // cut anywhere
        // The size the stream decodes to when held to nothing (up to an end marker), then a
        // declared size near it.
        std::vector<std::uint8_t> input = {0xFF, 0xFF, 0xFF, 0xFF};
        input.insert(input.end(), stream.begin(), stream.end());
        const auto reach = static_cast<std::uint32_t>(testing::reference_decompress_lrs(input).size());
        // Far above it too, so that an end marker, not the declared size, ends decoding.
        const std::uint32_t size_kind = below(3);
        const std::uint32_t declared = size_kind == 0   ? reach + below(3) - 1
                                       : size_kind == 1 ? below(reach + 20)
                                                        : reach + 1 + below(4000);
        for (int k = 0; k < 4; ++k) input[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(declared >> (8 * k));
        cut_by_size += declared < reach;

        const RecordVerdict measured = judge_record(entry, std::span<const std::uint8_t>(input));
        const RecordVerdict by_decoding = judge_record(entry, std::span<const std::uint8_t>(input), decoded);
        ASSERT_EQ(measured.problem, by_decoding.problem) << "round " << round;
        ASSERT_EQ(measured.message, by_decoding.message) << "round " << round;
        ++problems[static_cast<std::size_t>(measured.problem)];
        stopped_by_marker += measured.message.ends_with("(an end marker comes first)");
    }
    EXPECT_GT(problems[static_cast<std::size_t>(RecordProblem::none)], 100);
    EXPECT_GT(problems[static_cast<std::size_t>(RecordProblem::short_decode)], 100);
    EXPECT_GT(problems[static_cast<std::size_t>(RecordProblem::stream_left_over)], 100);
    EXPECT_GT(cut_by_size, 500);
    EXPECT_GT(stopped_by_marker, 100);
}

}  // namespace
}  // namespace ondrelmoor_dat
