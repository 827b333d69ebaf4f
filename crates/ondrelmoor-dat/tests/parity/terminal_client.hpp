// Running the reference tool once with a batch of requests.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "parity/terminal_protocol.hpp"

// One run of the reference tool (LW.Terminal) over a whole batch of requests.
namespace resolve_sound_parity {

/// Starts `host assembly --stdin` once, writes the payload of `requests` (see
/// build_terminal_payload) and returns the response lines of its standard output (see
/// split_response_lines). Errors, as texts:
///   "spawn LW.Terminal: <errno text>"            the host could not be started
///   "write stdin: <errno text>"                  the payload could not be written whole
///   "wait LW.Terminal: <errno text>"             reading the output or waiting failed
///   "LW.Terminal non-zero exit: ExitStatus(unix_wait_status(<raw wait status>))\nstderr: <its
///   standard error, lossily decoded>"            any end other than exit code 0
/// The tool's standard error is dropped on success. Needs SIGPIPE ignored in this process.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> run_terminal_batch(
    const std::filesystem::path& host, const std::filesystem::path& assembly, const std::vector<std::string>& requests);

}  // namespace resolve_sound_parity
