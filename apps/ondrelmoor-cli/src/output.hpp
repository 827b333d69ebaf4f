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

/// Text the user gave, in a message: between single quotes, with backslashes, single quotes,
/// control characters and bytes that are not UTF-8 escaped as the library's messages escape them.
[[nodiscard]] std::string in_quotes(std::string_view text);
/// A line for the terminal: control characters and bytes that are not UTF-8 escaped, the rest
/// (quotes, backslashes of Windows paths) left alone, so that no text from a file or the command
/// line can move the cursor or retitle the terminal.
[[nodiscard]] std::string printable(std::string_view text);

/// `ondrelmoor-dat: MESSAGE` on standard error, made printable.
void diagnose(std::string_view message);
/// `ondrelmoor-dat: ARCHIVE: MESSAGE` on standard error, made printable.
void diagnose(std::string_view archive, std::string_view message);

/// A line on standard error that is not a diagnostic (a summary), made printable.
void say(std::string_view line);

/// "1 record", "2 records".
[[nodiscard]] std::string count_of(std::uint64_t count, std::string_view noun);

/// Keys in the order they were set, so that a line reads the same on every run.
using Json = nlohmann::ordered_json;

/// One object on one line of standard output. Text that is not UTF-8 (a path can be anything)
/// is written with replacement characters rather than failing.
void print_json_line(const Json& value);

/// Flushes standard output; false (after saying so) when a write to it failed, as on a full disk.
[[nodiscard]] bool finish_standard_output();

}  // namespace ondrelmoor_cli
