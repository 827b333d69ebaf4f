// Starting a child process with three pipes and draining its output without deadlock.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

// Runs one child process over pipes: feeds it a whole input and collects both of its output
// streams at the same time, so that no amount of output on either stream, written before or
// while the child reads its input, can stall the two processes against each other.
namespace resolve_sound_parity {

struct ProcessOutput {
    int wait_status = 0;  // the raw status that waitpid reported
    std::string standard_output;
    std::string standard_error;
};

/// Where a run failed, with the errno value of the failing call.
enum class ProcessStep {
    start,        // creating the pipes or starting the program
    write_input,  // writing the input
    collect,      // reading the output or waiting for the exit
};

struct ProcessFailure {
    ProcessStep step;
    int error_number;
};

/// Starts `program` (used as given, without a PATH search) with the argument vector
/// {program, arguments...}, the working directory and the environment of this process, SIGPIPE at
/// its default action, and pipes as its standard input, output and error; no other descriptor of
/// this process reaches it. Writes `input` and closes the child's input after the last byte, reads
/// both outputs to their end and waits for the exit.
///
/// On a failure in writing or collecting, the pipes are closed and the result returns without
/// waiting for the child or killing it; the child is reaped in the background once it ends.
/// Needs SIGPIPE ignored in this process, so that a child that stops reading its input turns into
/// a write failure (EPIPE) instead of ending this process.
[[nodiscard]] std::expected<ProcessOutput, ProcessFailure> run_process(const std::filesystem::path& program,
                                                                       std::span<const std::string> arguments,
                                                                       std::string_view input);

/// The system's description of an errno value ("Broken pipe").
[[nodiscard]] std::string describe_error_number(int error_number);

}  // namespace resolve_sound_parity
