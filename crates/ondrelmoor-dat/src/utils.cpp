// decompress_lrs: whole flag groups at a time, and the careful token loop for the rest.
#include "ondrelmoor_dat/utils.hpp"

#include <algorithm>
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

struct Decoder {
    std::span<const std::uint8_t> stream;
    std::uint8_t* out;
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
                out[produced++] = stream[i++];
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

Decoded decode(std::span<const std::uint8_t> input, std::uint8_t* out) {
    const std::uint32_t declared = load_u32_le(input.data());
    const std::size_t room = output_room(input);
    Decoder decoder{input.subspan(4), out, room == 0 ? 0 : room - output_slack};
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
