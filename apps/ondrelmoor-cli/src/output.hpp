// Standard output and error of the tool: diagnostics, JSON lines, exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <ondrelmoor_dat/describe.hpp>

// How the tool writes: ids in hexadecimal, one-line diagnostics on standard error, JSON Lines on
// standard output.
namespace ondrelmoor_cli {

inline constexpr std::string_view program_name = "ondrelmoor-dat";

/// Exit statuses, one meaning each.
enum ExitStatus : int {
    exit_ok = 0,
    exit_failed = 1,  // the archive or a record is damaged, or an operation failed
    exit_usage = 2,   // the command line is wrong, or binary output would go to a terminal
};

// Ids and types are printed as the library prints them.
using ondrelmoor_dat::hex_id;
using ondrelmoor_dat::hex_type;
using ondrelmoor_dat::type_of;

/// `ondrelmoor-dat: MESSAGE` on standard error.
void diagnose(std::string_view message);
/// `ondrelmoor-dat: ARCHIVE: MESSAGE` on standard error.
void diagnose(std::string_view archive, std::string_view message);

/// Keys in the order they were set, so that a line reads the same on every run.
using Json = nlohmann::ordered_json;

/// One object on one line of standard output. Text that is not UTF-8 (a path can be anything)
/// is written with replacement characters rather than failing.
void print_json_line(const Json& value);

/// Flushes standard output; false (after saying so) when a write to it failed, as on a full disk.
[[nodiscard]] bool finish_standard_output();

}  // namespace ondrelmoor_cli
