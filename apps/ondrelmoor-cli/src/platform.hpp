#pragma once

// The few places where the tool meets the operating system outside of files: terminals,
// standard output's mode, and the signals that end it (POSIX) or the console's (Windows).
namespace ondrelmoor_cli {

[[nodiscard]] bool stdout_is_terminal();
[[nodiscard]] bool stderr_is_terminal();

/// Standard output and error pass bytes through unchanged: on Windows they would turn "\n" into
/// "\r\n", which would corrupt `cat` and make every line differ from the tool's on Linux.
void binary_output_streams();

/// A worker thread leaves the signals that end the tool to the calling thread (POSIX; nothing
/// to do on Windows, whose console handler runs in a thread of its own).
void leave_ending_signals_to_the_main_thread();

}  // namespace ondrelmoor_cli
