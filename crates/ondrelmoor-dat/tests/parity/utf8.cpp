// Lossy UTF-8 decoding and white-space trimming for the reference tool's output.
#include "parity/utf8.hpp"

#include <cstdint>

namespace resolve_sound_parity {
namespace {

/// One step of decoding: either a well-formed character or the maximal subpart of an ill-formed
/// sequence, which is the longest prefix that could still have begun a well-formed one.
struct Sequence {
    std::size_t length = 0;
    bool valid = false;
    char32_t code_point = 0;
};

[[nodiscard]] bool is_continuation(std::uint8_t byte) { return (byte & 0xC0u) == 0x80u; }

/// Follows the table of well-formed byte sequences of the Unicode standard: limiting the second
/// byte's range per lead byte rejects overlong forms, surrogates and values above U+10FFFF
/// without decoding first, and makes the maximal subpart fall out of where the check stops.
[[nodiscard]] Sequence next_sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) return {1, true, lead};

    std::size_t trailing = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1, code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2, code_point = lead & 0x0Fu;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3, code_point = lead & 0x07u;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {1, false, 0};
    }

    for (std::size_t k = 1; k <= trailing; ++k) {
        if (at + k >= text.size()) return {k, false, 0};
        const auto byte = static_cast<std::uint8_t>(text[at + k]);
        const std::uint8_t low = k == 1 ? second_low : std::uint8_t{0x80};
        const std::uint8_t high = k == 1 ? second_high : std::uint8_t{0xBF};
        if (byte < low || byte > high) return {k, false, 0};
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    return {trailing + 1, true, code_point};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, at);
        if (!sequence.valid) return false;
        at += sequence.length;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, at);
        if (sequence.valid) {
            text.append(bytes.substr(at, sequence.length));
        } else {
            text.append(replacement);
        }
        at += sequence.length;
    }
    return text;
}

bool is_unicode_white_space(char32_t code_point) {
    switch (code_point) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
        case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return code_point >= 0x2000 && code_point <= 0x200A;
    }
}

std::string_view trim_start_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Sequence sequence = next_sequence(text, begin);
        if (!sequence.valid || !is_unicode_white_space(sequence.code_point)) break;
        begin += sequence.length;
    }
    return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_start_white_space(text);
    std::size_t end = text.size();
    while (end > 0) {
        // A character is at most four bytes long, so its start is at most three continuation
        // bytes back from its last byte.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(static_cast<std::uint8_t>(text[start]))) --start;
        const Sequence sequence = next_sequence(text, start);
        if (!sequence.valid || start + sequence.length != end || !is_unicode_white_space(sequence.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
    if (index >= text.size()) return text.size();
    while (index > 0 && is_continuation(static_cast<std::uint8_t>(text[index]))) --index;
    return index;
}

}  // namespace resolve_sound_parity
