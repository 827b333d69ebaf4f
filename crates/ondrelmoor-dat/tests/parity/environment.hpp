// The environment seam of the locators.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "parity/utf8.hpp"

// The locators read the process environment through this seam, so that tests can hand them any
// set of variables without changing the environment of the process they run in.
namespace resolve_sound_parity {

/// The raw bytes of the variable `name` when it is set (possibly empty), nothing when it is not.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// Reads the environment of this process.
[[nodiscard]] EnvLookup process_environment();

/// The value of `name` when it is set and is valid UTF-8, whole and untrimmed; nothing otherwise.
/// A value that is not text counts as not set everywhere this executable reads a variable.
[[nodiscard]] std::optional<std::string> environment_text(const EnvLookup& env, const char* name);

}  // namespace resolve_sound_parity
