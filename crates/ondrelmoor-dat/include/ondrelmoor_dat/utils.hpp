#pragma once

#include <cstdint>
#include <span>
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
[[nodiscard]] std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input);

}  // namespace ondrelmoor_dat
