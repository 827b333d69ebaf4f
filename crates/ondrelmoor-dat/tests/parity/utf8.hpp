// Lossy UTF-8 decoding and white-space trimming for the reference tool's output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 handling for the texts this executable exchanges with its environment: environment
// values, the reference tool's output and the embedded web binding source.
namespace resolve_sound_parity {

/// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
/// U+10FFFF, no truncated sequence at the end.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// Copies `bytes`, writing U+FFFD for each maximal subpart of an ill-formed sequence: "\xE2\x82"
/// followed by "A" gives one U+FFFD and "A"; "\xC0\xAF" gives two (0xC0 never starts a sequence).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

/// True for the code points with the Unicode White_Space property (tab, line feed, carriage
/// return, space, no-break space, the ideographic space, ...).
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

/// `text` without leading Unicode white space. Bytes that are not well-formed UTF-8 are not
/// white space and end the trimming.
[[nodiscard]] std::string_view trim_start_white_space(std::string_view text);

/// `text` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/// The largest index not above `index` (clamped to the size) that does not fall between the
/// bytes of one multi-byte character; a prefix cut there never splits a character.
[[nodiscard]] std::size_t floor_char_boundary(std::string_view text, std::size_t index);

}  // namespace resolve_sound_parity
