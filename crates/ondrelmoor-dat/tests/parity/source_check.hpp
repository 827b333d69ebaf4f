// Checking the web binding's resolve_sound_first in its source text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Holds the web binding's `resolve_sound_first` to the rule of the native resolve_sound (look the
// event up in the sounds map, take the first entry, answer its wave id) by reading its source.
namespace resolve_sound_parity {

inline constexpr std::string_view resolve_sound_first_marker = "pub fn resolve_sound_first";
inline constexpr std::size_t resolve_sound_first_window = 600;

/// Nothing when the first "pub fn resolve_sound_first" in `source` is followed, within 600 bytes
/// counted from its start, by the lookup, ".first()" and "wave_did" (in any order); otherwise the
/// failure message. A window that would end inside a multi-byte character ends before it, so the
/// message never carries a split character; `source` is expected to be UTF-8.
[[nodiscard]] std::optional<std::string> check_resolve_sound_first_source(std::string_view source);

}  // namespace resolve_sound_parity
