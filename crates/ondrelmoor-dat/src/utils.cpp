// decompress_lrs: whole flag groups at a time, and the careful token loop for the rest.
#include "ondrelmoor_dat/utils.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "little_endian.hpp"
#include "lrs_decode.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::size_t max_reference_length = 17;
constexpr std::size_t group_input = 1 + 8 * 2;                     // a flag byte and eight references
constexpr std::size_t group_output = 8 * max_reference_length;     // what such a group can produce
constexpr std::size_t copy_width = 16;
constexpr std::size_t output_slack = 2 * copy_width;               // room for a copy's overshoot

// Why decoding stopped before the limit, when a token said so.
enum class Stop { none, end_marker, reference_before_output };

// For each flag byte, the lanes of the two words read after it (the group's bytes 1..8 and 9..16)
// that hold a reference's second byte.
struct ReferenceLanes {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t references = 0;  // the flag byte's bits set (no popcount instruction on every target)
};

constexpr std::array<ReferenceLanes, 256> make_reference_lanes() {
    std::array<ReferenceLanes, 256> table{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned at = 1;  // the group's byte where the next token starts
        for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
            if ((flags & mask) == 0) {
                ++at;
                continue;
            }
            ++table[flags].references;
            const unsigned second = at + 1;
            if (second <= 8) {
                table[flags].low |= std::uint64_t{0xFF} << (8 * (second - 1));
            } else {
                table[flags].high |= std::uint64_t{0xFF} << (8 * (second - 9));
            }
            at += 2;
        }
    }
    return table;
}

constexpr std::array<ReferenceLanes, 256> reference_lanes = make_reference_lanes();

constexpr bool has_zero_byte(std::uint64_t word) {
    return ((word - 0x0101010101010101u) & ~word & 0x8080808080808080u) != 0;
}

// With `Writes` false the decoder only follows the tokens and counts what they would produce:
// how decoding ends and how far it gets do not depend on the bytes written, and judging a record
// needs no more.
template <bool Writes>
struct Decoder {
    std::span<const std::uint8_t> stream;
    std::uint8_t* out;  // unused when nothing is written
    std::size_t limit;  // never more than the declared size, nor than the stream can produce
    std::size_t i = 0;
    std::size_t produced = 0;
    // Where the token loop stopped, so that what follows the last token can be judged.
    Stop stop = Stop::none;
    unsigned next_mask = 0;
    unsigned next_flags = 0;
    bool cut_in_reference = false;  // the last back-reference had more bytes than room

    // A reference whose source lies wholly in the output already produced and at least one copy
    // width back can be copied in fixed-size pieces; others go byte by byte, because each byte
    // may be one that this copy appends, and the source is clamped at 0 while the output is
    // shorter than the distance. With "ab" produced, distance 4 and length 4 read positions
    // 0, 0, 0, 1 and give "ab" + "aaab".
    void copy_reference(std::size_t distance, std::size_t length, bool exact) {
        if constexpr (!Writes) {
            produced += exact ? std::min(length, limit - produced) : length;
            return;
        }
        if (!exact && distance >= copy_width && distance <= produced) {
            const std::uint8_t* from = out + produced - distance;
            std::memcpy(out + produced, from, copy_width);
            if (length > copy_width) std::memcpy(out + produced + copy_width, from + copy_width, copy_width);
            produced += length;
            return;
        }
        for (std::size_t k = 0; k < length && produced < limit; ++k) {
            out[produced] = out[produced - std::min(produced, distance)];
            ++produced;
        }
    }

    // Whole groups while both the input and the output have room for the largest one: no bounds
    // test per token, and copies may overshoot into the slack. Returns false at an end marker.
    bool fast_groups() {
        const std::size_t n = stream.size();
        // Counting needs no room for overshoot: it takes each group that fits below the limit.
        while (i + group_input <= n && (!Writes || produced + group_output <= limit)) {
            if constexpr (!Writes) {
                if (count_group()) continue;
                if (produced + group_output > limit) break;
            }
            const unsigned flags = stream[i++];
            for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
                if ((flags & mask) == 0) {
                    if constexpr (Writes) out[produced] = stream[i];
                    ++produced;
                    ++i;
                    continue;
                }
                const std::size_t distance = stream[i] | static_cast<std::size_t>(stream[i + 1] & 0xF0) << 4;
                const std::size_t length = (stream[i + 1] & 0x0Fu) + 2u;
                // The end marker, or a reference before anything exists to refer to.
                if (distance == 0 || produced == 0) {
                    stop = distance == 0 ? Stop::end_marker : Stop::reference_before_output;
                    return false;
                }
                i += 2;
                copy_reference(distance, length, false);
            }
        }
        return true;
    }

    // A whole group counted eight tokens at once: the group's sixteen bytes after its flag byte
    // are read as two words, and a table made for each flag byte picks the second byte of each
    // reference, whose low four bits give its length. False, with nothing consumed, for a group
    // that stops decoding (an end marker, a reference first of all, or the limit), which the
    // token loop then takes.
    bool count_group() {
        const unsigned flags = stream[i];
        if (produced == 0 && (flags & 0x80) != 0) return false;
        const ReferenceLanes& lanes = reference_lanes[flags];
        const std::uint8_t* group = stream.data() + i;
        const std::uint64_t second_low = load_u64_le(group + 1);   // the bytes at 1..8 of the group
        const std::uint64_t second_high = load_u64_le(group + 9);  // at 9..16
        const std::uint64_t first_low = load_u64_le(group);        // the byte before each, at 0..7
        const std::uint64_t first_high = load_u64_le(group + 8);   // at 8..15
        // A reference is an end marker when its distance is 0: its first byte and the high four
        // bits of its second. Lanes that hold no reference's second byte are made non-zero.
        if (has_zero_byte(((first_low | (second_low & 0xF0F0F0F0F0F0F0F0u)) & lanes.low) | ~lanes.low) ||
            has_zero_byte(((first_high | (second_high & 0xF0F0F0F0F0F0F0F0u)) & lanes.high) | ~lanes.high)) {
            return false;
        }
        const auto length_bits = [](std::uint64_t word, std::uint64_t mask) {
            // Each lane at most 15, so the sum of eight fits the top lane of the product.
            return static_cast<std::size_t>((word & 0x0F0F0F0F0F0F0F0Fu & mask) * 0x0101010101010101u >> 56);
        };
        const std::size_t references = lanes.references;
        // A literal gives one byte; a reference its length bits plus two.
        const std::size_t counted =
            8 + references + length_bits(second_low, lanes.low) + length_bits(second_high, lanes.high);
        if (counted > limit - produced) return false;  // the token loop finds where the group is cut
        produced += counted;
        i += 1 + 8 + references;
        return true;
    }

    // Token by token from a group boundary, with every bound tested.
    void careful_tokens() {
        const std::size_t n = stream.size();
        unsigned mask = 0;
        unsigned flags = 0;
        while (i < n && produced < limit) {
            if (mask == 0) {
                flags = stream[i++];
                mask = 0x80;
            }
            if ((flags & mask) != 0) {
                if (i + 1 >= n) break;
                const std::size_t distance = stream[i] | static_cast<std::size_t>(stream[i + 1] & 0xF0) << 4;
                const std::size_t length = (stream[i + 1] & 0x0Fu) + 2u;
                if (distance == 0 || produced == 0) {
                    stop = distance == 0 ? Stop::end_marker : Stop::reference_before_output;
                    break;
                }
                i += 2;
                cut_in_reference = length > limit - produced;
                copy_reference(distance, length, true);
            } else {
                if (i >= n) break;
                if constexpr (Writes) out[produced] = stream[i];
                ++produced;
                ++i;
            }
            mask >>= 1;
        }
        next_mask = mask;
        next_flags = flags;
    }

    // Once the declared size is reached: whether the stream still holds a token that would
    // add to the output. An end marker or a token cut short by the end of the stream adds
    // nothing.
    [[nodiscard]] DecodeEnd judge_the_rest() const {
        if (cut_in_reference) return DecodeEnd::stream_left_over;
        const std::size_t n = stream.size();
        std::size_t at = i;
        unsigned m = next_mask;
        unsigned f = next_flags;
        if (m == 0) {
            if (at >= n) return DecodeEnd::declared_size_reached;
            f = stream[at++];
            m = 0x80;
        }
        if ((f & m) == 0) return at < n ? DecodeEnd::stream_left_over : DecodeEnd::declared_size_reached;
        if (at + 1 >= n) return DecodeEnd::declared_size_reached;
        const bool end_marker = stream[at] == 0 && (stream[at + 1] & 0xF0) == 0;
        return end_marker ? DecodeEnd::declared_size_reached : DecodeEnd::stream_left_over;
    }
};

}  // namespace

namespace lrs {

std::size_t output_room(std::span<const std::uint8_t> input) {
    const std::uint32_t declared = load_u32_le(input.data());
    const std::size_t stream_size = input.size() - 4;
    // The declared size comes from the record; no stream yields more than 17 bytes for every two
    // of its own, so an output sized beyond that would only trust a damaged header.
    const std::size_t limit = std::min<std::size_t>(declared, (stream_size / 2 + 1) * max_reference_length);
    return limit == 0 ? 0 : limit + output_slack;
}

namespace {

template <bool Writes>
Decoded run(std::span<const std::uint8_t> input, std::uint8_t* out) {
    const std::uint32_t declared = load_u32_le(input.data());
    const std::size_t room = output_room(input);
    Decoder<Writes> decoder{input.subspan(4), out, room == 0 ? 0 : room - output_slack};
    if (decoder.limit != 0 && decoder.fast_groups()) decoder.careful_tokens();

    Decoded result{decoder.produced, DecodeEnd::stream_exhausted};
    if (decoder.produced == declared) {
        result.end = decoder.judge_the_rest();
    } else if (decoder.stop == Stop::end_marker) {
        result.end = DecodeEnd::end_marker;
    } else if (decoder.stop == Stop::reference_before_output) {
        result.end = DecodeEnd::reference_before_output;
    }
    return result;
}

}  // namespace

Decoded decode(std::span<const std::uint8_t> input, std::uint8_t* out) { return run<true>(input, out); }

Decoded measure(std::span<const std::uint8_t> input) { return run<false>(input, nullptr); }

}  // namespace lrs

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return {input.begin(), input.end()};
    const std::size_t room = lrs::output_room(input);
    if (room == 0) return {};
    std::vector<std::uint8_t> out(room);
    out.resize(lrs::decode(input, out.data()).size);
    return out;
}

DecodeOutcome decompress_lrs_checked(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    if (input.size() < 4) {
        out.assign(input.begin(), input.end());
        return {};
    }
    out.resize(lrs::output_room(input));
    const lrs::Decoded decoded = lrs::decode(input, out.data());
    out.resize(decoded.size);
    return {decoded.end, load_u32_le(input.data())};
}

std::string_view to_string(DecodeEnd end) {
    switch (end) {
        case DecodeEnd::declared_size_reached: return "declared_size_reached";
        case DecodeEnd::end_marker: return "end_marker";
        case DecodeEnd::stream_exhausted: return "stream_exhausted";
        case DecodeEnd::reference_before_output: return "reference_before_output";
        case DecodeEnd::stream_left_over: return "stream_left_over";
        case DecodeEnd::no_declared_size: return "no_declared_size";
    }
    return "stream_exhausted";
}

}  // namespace ondrelmoor_dat
