#include "ondrelmoor_dat/utils.hpp"

#include <algorithm>
#include <cstring>

#include "little_endian.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::size_t max_reference_length = 17;
constexpr std::size_t group_input = 1 + 8 * 2;                     // a flag byte and eight references
constexpr std::size_t group_output = 8 * max_reference_length;     // what such a group can produce
constexpr std::size_t copy_width = 16;
constexpr std::size_t output_slack = 2 * copy_width;               // room for a copy's overshoot

struct Decoder {
    std::span<const std::uint8_t> stream;
    std::uint8_t* out;
    std::size_t limit;  // never more than the declared size, nor than the stream can produce
    std::size_t i = 0;
    std::size_t produced = 0;

    // A reference whose source lies wholly in the output already produced and at least one copy
    // width back can be copied in fixed-size pieces; others go byte by byte, because each byte
    // may be one that this copy appends, and the source is clamped at 0 while the output is
    // shorter than the distance. With "ab" produced, distance 4 and length 4 read positions
    // 0, 0, 0, 1 and give "ab" + "aaab".
    void copy_reference(std::size_t distance, std::size_t length, bool exact) {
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
        while (i + group_input <= n && produced + group_output <= limit) {
            const unsigned flags = stream[i++];
            for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
                if ((flags & mask) == 0) {
                    out[produced++] = stream[i++];
                    continue;
                }
                const std::size_t distance = stream[i] | static_cast<std::size_t>(stream[i + 1] & 0xF0) << 4;
                const std::size_t length = (stream[i + 1] & 0x0Fu) + 2u;
                // The end marker, or a reference before anything exists to refer to.
                if (distance == 0 || produced == 0) return false;
                i += 2;
                copy_reference(distance, length, false);
            }
        }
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
                if (i + 1 >= n) return;
                const std::size_t distance = stream[i] | static_cast<std::size_t>(stream[i + 1] & 0xF0) << 4;
                const std::size_t length = (stream[i + 1] & 0x0Fu) + 2u;
                if (distance == 0 || produced == 0) return;
                i += 2;
                copy_reference(distance, length, true);
            } else {
                if (i >= n) return;
                out[produced++] = stream[i++];
            }
            mask >>= 1;
        }
    }
};

}  // namespace

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return {input.begin(), input.end()};
    const std::uint32_t declared = load_u32_le(input.data());
    const std::span<const std::uint8_t> stream = input.subspan(4);
    // The declared size comes from the record; no stream yields more than 17 bytes for every two
    // of its own, so an output sized beyond that would only trust a damaged header.
    const std::size_t limit = std::min<std::size_t>(declared, (stream.size() / 2 + 1) * max_reference_length);
    if (limit == 0) return {};

    std::vector<std::uint8_t> out(limit + output_slack);
    Decoder decoder{stream, out.data(), limit};
    if (decoder.fast_groups()) decoder.careful_tokens();
    out.resize(decoder.produced);
    return out;
}

}  // namespace ondrelmoor_dat
