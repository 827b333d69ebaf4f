// The web binding's source text, embedded when the executable is built.
#pragma once

#include <string_view>

namespace resolve_sound_parity {

/// The whole source text of the web binding (apps/ondrelmoor-web/src/lib.rs), embedded when the
/// executable is built; the build fails when the file is missing or is not UTF-8.
extern const std::string_view web_binding_source;

}  // namespace resolve_sound_parity
