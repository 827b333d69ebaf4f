// The loads of little-endian words from raw bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ondrelmoor_dat {

/// The unsigned 32-bit little-endian value at `at`, whatever the host's byte order. The caller
/// has checked that four bytes are there.
[[nodiscard]] inline std::uint32_t load_u32_le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

/// The unsigned 64-bit little-endian value at `at`; eight bytes must be there.
[[nodiscard]] inline std::uint64_t load_u64_le(const std::uint8_t* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
}

}  // namespace ondrelmoor_dat
