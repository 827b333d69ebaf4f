#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few places where the tool meets the operating system outside of files: terminals,
// standard output's mode, and the signals that end it (POSIX) or the console's (Windows).
namespace ondrelmoor_cli {

[[nodiscard]] bool stdout_is_terminal();
[[nodiscard]] bool stderr_is_terminal();

/// The width of the terminal standard error is on, in columns; nothing when it is not one or
/// does not say.
[[nodiscard]] std::optional<unsigned> stderr_columns();
/// From now on a change of the terminal's size is noted (SIGWINCH), for `terminal_resized`.
void watch_terminal_size();
/// Whether the terminal's size changed since the last call.
[[nodiscard]] bool terminal_resized();

/// Standard output and error pass bytes through unchanged: on Windows they would turn "\n" into
/// "\r\n", which would corrupt `cat` and make every line differ from the tool's on Linux.
void binary_output_streams();

/// A worker thread leaves the signals that end the tool to the calling thread (POSIX; nothing
/// to do on Windows, whose console handler runs in a thread of its own).
void leave_ending_signals_to_the_main_thread();

/// The tool's strings are UTF-8 everywhere, its paths included. On Windows std::filesystem would
/// read and write a char string in the ANSI code page, where most names cannot be spelled; these
/// two convert between UTF-8 and the system's path. Elsewhere the bytes pass unchanged.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);

#ifdef _WIN32
/// The command line as UTF-8 arguments, from the UTF-16 one Windows keeps (unpaired surrogates
/// become U+FFFD).
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

}  // namespace ondrelmoor_cli
