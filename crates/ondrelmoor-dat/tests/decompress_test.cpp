#include <gtest/gtest.h>

#include <random>
#include <sstream>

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
    struct Case {
        const char* input;
        const char* output;
        const char* why;
    };
    const Case cases[] = {
        {"06 00 00 00 10 61 62 63 03 01", "61 62 63 61 62 63", "three literals, then distance 3 length 3"},
        {"05 00 00 00 40 61 01 02", "61 61 61 61 61", "distance 1 overlaps its own output"},
        {"06 00 00 00 20 61 62 04 02", "61 62 61 61 61 62", "distance beyond the output reads position 0"},
        {"0A 00 00 00 40 61 00 05", "61", "end marker"},
        {"03 00 00 00 00 61 62 63 64", "61 62 63", "declared size cuts the fourth literal"},
        {"03 00 00 00 40 61 01 0F", "61 61 61", "declared size cuts a back-reference midway"},
        {"61 62 63", "61 62 63", "too short for a size header"},
        {"", "", "empty input"},
        {"00 00 00 00 00 61 62", "", "declared size 0"},
        {"04 00 00 00", "", "header without a stream"},
        {"05 00 00 00 80", "", "back-reference announced, no bytes"},
        {"05 00 00 00 40 61 01", "61", "back-reference cut after one byte"},
        {"05 00 00 00 00", "", "literal announced, stream ended"},
        {"05 00 00 00 80 01 00 61", "", "a leading back-reference has nothing to copy"},
        {"20 00 00 00 00 61 62 63 64 65 66 67 68 FF 07 07 06 00", "61 62 63 64 65 66 67 68 62 63 64 65 66 67 68 62 63 65 66",
         "a group of eight back-references after eight literals, cut short by the stream"},
        {"09 00 00 00 00 61 62 63 64 65 66 67 68 00 69", "61 62 63 64 65 66 67 68 69", "second flag byte all literals"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decompress_lrs(hex(c.input)), hex(c.output));
        EXPECT_EQ(testing::reference_decompress_lrs(hex(c.input)), hex(c.output));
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
        if (size > 1000) {
            EXPECT_LT(compressed.size(), size);
        }
    }
}

TEST(DecompressLrs, AgreesWithTheReferenceDecoderOnArbitraryStreams) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> input(random() % 200);
        for (auto& b : input) b = static_cast<std::uint8_t>(random());
        if (input.size() >= 4) {
            input[2] = input[3] = 0;  // declared sizes that the stream can reach
            input[1] = static_cast<std::uint8_t>(input[1] & 0x03);
        }
        ASSERT_EQ(decompress_lrs(input), testing::reference_decompress_lrs(input)) << "round " << round;
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
