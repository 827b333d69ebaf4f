// The names of the temporary files that extract writes: `.NAME.part-PID-SERIAL`, hidden, beside
// the final name, and naming the process that writes them, so that a later run can tell the
// leftovers of a dead run from the files of a live one.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace ondrelmoor_cli {

[[nodiscard]] inline std::string temporary_name(std::string_view final_name, unsigned long process,
                                                unsigned long serial) {
    return "." + std::string(final_name) + ".part-" + std::to_string(process) + "-" + std::to_string(serial);
}

/// The process a temporary file names, or nothing when `name` is not such a file's name.
[[nodiscard]] inline std::optional<unsigned long> process_of_temporary(std::string_view name) {
    const std::size_t part = name.rfind(".part-");
    if (name.size() < 2 || name.front() != '.' || part == std::string_view::npos || part < 2) return std::nullopt;
    std::string_view numbers = name.substr(part + 6);
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto all_digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view process = numbers.substr(0, dash);
    if (!all_digits(process) || !all_digits(numbers.substr(dash + 1))) return std::nullopt;
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(process.data(), process.data() + process.size(), value);
    if (error != std::errc{}) return std::nullopt;
    return value;
}

}  // namespace ondrelmoor_cli
