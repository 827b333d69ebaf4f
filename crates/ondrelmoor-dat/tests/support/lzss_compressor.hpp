// A greedy compressor for the record format, used to write compressed test records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ondrelmoor_dat::testing {

/// The compressed record form: declared size, then greedy tokens over a 4095-byte window with
/// back-references of 2 to 17 bytes (overlapping ones included). Never emits the end marker.
std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data);

}  // namespace ondrelmoor_dat::testing
