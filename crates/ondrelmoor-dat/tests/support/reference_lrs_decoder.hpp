// A step-by-step decoder, the reference for decompress_lrs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ondrelmoor_dat::testing {

/// The record decoding written out step by step, with no shortcut: the yardstick the library's
/// decompress_lrs is held to, byte for byte, on every input the tests and fuzzers produce.
std::vector<std::uint8_t> reference_decompress_lrs(std::span<const std::uint8_t> input);

}  // namespace ondrelmoor_dat::testing
