// decompress_lrs and its checked form: the decoder of compressed records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ondrelmoor_dat {

/// Decodes a compressed record: a 4-byte little-endian declared size, then groups of one flag
/// byte (most significant bit first; 1 = back-reference) and up to eight tokens. A literal is
/// one byte; a back-reference is b0, b1 with distance `b0 | (b1 & 0xF0) << 4` (0 ends the
/// stream) and length `(b1 & 0x0F) + 2`.
///
/// Never fails and never reads outside `input` or the output: malformed input ends decoding
/// with the bytes produced so far, and the output never exceeds the declared size. Inputs of
/// fewer than 4 bytes come back unchanged.
///
/// The output it allocates is at most 8.5 times its input (17 bytes for every two of the
/// stream), never the declared size alone; it has no error result, so only an input that is
/// itself near the machine's memory can make that allocation throw `std::bad_alloc`. `get_file`
/// and `visit_records` turn that into an error value.
[[nodiscard]] std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input);

/// How a decoding ended. Only `declared_size_reached` means a whole record; `no_declared_size`
/// is not a verdict (the input has no size header to hold the output to).
enum class DecodeEnd {
    /// The output holds exactly the declared size and the stream has nothing more to give: it
    /// ends, or holds an end marker next, or a token cut short by the end of the stream.
    declared_size_reached,
    /// An end marker (a back-reference of distance 0) came before the declared size.
    end_marker,
    /// The stream ran out (between tokens, after a flag byte, or inside a back-reference)
    /// before the declared size.
    stream_exhausted,
    /// The first token is a back-reference: there is nothing yet to copy, and decoding stops.
    reference_before_output,
    /// The declared size was reached while the stream still holds a token other than an end
    /// marker, or in the middle of a back-reference: the declared size is too small.
    stream_left_over,
    /// Fewer than 4 bytes: no declared size; the output is the input, unjudged.
    no_declared_size,
};

/// `declared_size_reached`, `end_marker`, ...: the enumerator's name.
[[nodiscard]] std::string_view to_string(DecodeEnd end);

/// How a checked decoding ended, and what it was held to.
struct DecodeOutcome {
    DecodeEnd end = DecodeEnd::no_declared_size;
    /// The size the stream's first four bytes declare; 0 with `no_declared_size`.
    std::uint32_t declared_size = 0;

    friend bool operator==(const DecodeOutcome&, const DecodeOutcome&) = default;
};

/// `decompress_lrs` into a buffer the caller reuses, saying how decoding ended: `out` ends up
/// holding exactly the bytes `decompress_lrs(input)` returns (its capacity is kept between
/// calls). Costs the same as `decompress_lrs`, plus a look at one more token when the declared
/// size is reached.
[[nodiscard]] DecodeOutcome decompress_lrs_checked(std::span<const std::uint8_t> input,
                                                   std::vector<std::uint8_t>& out);

}  // namespace ondrelmoor_dat
