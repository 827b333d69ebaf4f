// The decoder behind decompress_lrs, for callers that place the output themselves, and its count
// of what it would produce, for callers that only judge a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ondrelmoor_dat/utils.hpp"

// The decoder behind decompress_lrs and decompress_lrs_checked, for callers that place the
// output themselves (get_file_into decodes into the caller's buffer with the stored bytes
// parked behind the output room).
namespace ondrelmoor_dat::lrs {

/// The bytes the decoder may write for `input`: the declared size, capped by what the stream
/// can produce, plus room for the overshoot of its wide copies; 0 when it produces nothing.
/// Needs at least 4 bytes of input.
[[nodiscard]] std::size_t output_room(std::span<const std::uint8_t> input);

struct Decoded {
    std::size_t size = 0;
    DecodeEnd end = DecodeEnd::no_declared_size;
};

/// Decodes `input` (at least 4 bytes) into `out`, which holds `output_room(input)` bytes and
/// does not overlap `input`.
[[nodiscard]] Decoded decode(std::span<const std::uint8_t> input, std::uint8_t* out);

/// What `decode` would return for `input` (at least 4 bytes), without writing the output: for
/// judging a record whose bytes nobody reads.
[[nodiscard]] Decoded measure(std::span<const std::uint8_t> input);

}  // namespace ondrelmoor_dat::lrs
