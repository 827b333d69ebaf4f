// A small UTF-8 decoder for escaping texts in renderings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ondrelmoor_dat::utf8 {

/// Length of the well-formed UTF-8 sequence at `text[at]` with its code point in `out`, or 0 when
/// the bytes there are not one (overlong forms, surrogates and values above U+10FFFF included).
[[nodiscard]] inline std::size_t decode(std::string_view text, std::size_t at, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
    const std::size_t left = text.size() - at;
    const std::uint8_t b0 = byte(0);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t length = 0;
    char32_t lowest = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, lowest = 0x80, out = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, lowest = 0x800, out = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, lowest = 0x10000, out = b0 & 0x07u;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0u) != 0x80u) return 0;
        out = (out << 6) | (byte(k) & 0x3Fu);
    }
    if (out < lowest || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return length;
}

/// Calls `on_code_point` for each well-formed character and `on_invalid_byte` for each byte that
/// does not start one; decoding resumes at the next byte.
template <typename OnCodePoint, typename OnInvalidByte>
void for_each_code_point(std::string_view text, OnCodePoint&& on_code_point, OnInvalidByte&& on_invalid_byte) {
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        if (const std::size_t length = decode(text, at, c); length != 0) {
            on_code_point(c);
            at += length;
        } else {
            on_invalid_byte(static_cast<std::uint8_t>(text[at]));
            ++at;
        }
    }
}

inline void append(std::string& out, char32_t c) {
    const auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    const auto v = static_cast<std::uint32_t>(c);
    if (v < 0x80) {
        put(v);
    } else if (v < 0x800) {
        put(0xC0 | (v >> 6)), put(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
        put(0xE0 | (v >> 12)), put(0x80 | ((v >> 6) & 0x3F)), put(0x80 | (v & 0x3F));
    } else {
        put(0xF0 | (v >> 18)), put(0x80 | ((v >> 12) & 0x3F)), put(0x80 | ((v >> 6) & 0x3F)), put(0x80 | (v & 0x3F));
    }
}

}  // namespace ondrelmoor_dat::utf8
