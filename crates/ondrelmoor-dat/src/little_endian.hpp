// The one load of a little-endian 32-bit word from raw bytes.
#pragma once

#include <cstdint>

namespace ondrelmoor_dat {

/// The unsigned 32-bit little-endian value at `at`, whatever the host's byte order. The caller
/// has checked that four bytes are there.
[[nodiscard]] inline std::uint32_t load_u32_le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace ondrelmoor_dat
