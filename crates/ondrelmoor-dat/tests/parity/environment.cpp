// The process environment behind the locators' seam.
#include "parity/environment.hpp"

#include <cstdlib>

namespace resolve_sound_parity {

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        // Nothing in this program changes the environment, so reading it from several test
        // threads at once is safe.
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::string> environment_text(const EnvLookup& env, const char* name) {
    std::optional<std::string> value = env(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace resolve_sound_parity
