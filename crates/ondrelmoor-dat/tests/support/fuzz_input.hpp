// Reading a kept fuzz input: plain bytes, or hexadecimal text for inputs kept in the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ondrelmoor_dat::testing {

/// The input's bytes. A file ending in ".hex" holds them as hexadecimal text (white space and
/// '#' comments to the end of the line ignored), so that no opaque binary lives in the repository.
std::vector<std::uint8_t> read_fuzz_input(const std::filesystem::path& path);

}  // namespace ondrelmoor_dat::testing
