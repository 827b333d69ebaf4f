// Checking the web binding's resolve_sound_first in its source text.
#include "parity/source_check.hpp"

#include <algorithm>

#include "parity/utf8.hpp"

namespace resolve_sound_parity {
namespace {

// Both views refer to string literals, which live as long as the program, so the table can be
// constexpr and own nothing.
struct RequiredFragment {
    std::string_view fragment;
    std::string_view message;
};

// In the order in which they are tested: the first one missing names the failure.
constexpr RequiredFragment required_fragments[] = {
    {"self.sounds.get(&sound_enum)", "resolveSoundFirst must read `self.sounds.get(&sound_enum)` \u2014 body:"},
    {".first()", "resolveSoundFirst must call `.first()` \u2014 body:"},
    {"wave_did", "resolveSoundFirst must return `wave_did` \u2014 body:"},
};

}  // namespace

std::optional<std::string> check_resolve_sound_first_source(std::string_view source) {
    const std::size_t start = source.find(resolve_sound_first_marker);
    if (start == std::string_view::npos) {
        return std::string("`resolve_sound_first` must exist in apps/ondrelmoor-web/src/lib");
    }
    // The minimum is taken on the length left after the marker, so the end cannot pass the text:
    // with 300 bytes and the marker at 40, 260 are left and the end is 300. Only then is it moved
    // back to a character boundary.
    const std::size_t end =
        floor_char_boundary(source, start + std::min(resolve_sound_first_window, source.size() - start));
    const std::string_view window = source.substr(start, end - start);

    for (const RequiredFragment& required : required_fragments) {
        // The search covers raw text, so a fragment in a comment or in a following function within
        // the window counts too.
        if (window.find(required.fragment) == std::string_view::npos) {
            std::string message(required.message);
            message += '\n';
            message += window;
            return message;
        }
    }
    return std::nullopt;
}

}  // namespace resolve_sound_parity
