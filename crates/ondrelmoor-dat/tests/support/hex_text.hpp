// Bytes as lower-case hexadecimal text, as the recorded answers of the fixtures write them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ondrelmoor_dat::testing {

/// Two digits a byte; "-" for no bytes, so that a field is never empty.
[[nodiscard]] inline std::string hex_text(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "-";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace ondrelmoor_dat::testing
