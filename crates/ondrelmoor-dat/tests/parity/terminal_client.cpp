// Running the reference tool once with a batch of requests.
#include "parity/terminal_client.hpp"

#include <sys/wait.h>

#include <array>

#include "parity/child_process.hpp"
#include "parity/utf8.hpp"

namespace resolve_sound_parity {
namespace {

// The input pipe always exists here, so the "no stdin handle" outcome of a runner that may start
// a child without one cannot occur.
[[nodiscard]] std::string describe_failure(const ProcessFailure& failure) {
    const std::string reason = describe_error_number(failure.error_number);
    switch (failure.step) {
        case ProcessStep::start:
            return "spawn LW.Terminal: " + reason;
        case ProcessStep::write_input:
            return "write stdin: " + reason;
        case ProcessStep::collect:
            break;
    }
    return "wait LW.Terminal: " + reason;
}

[[nodiscard]] bool exited_with_zero(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace

std::expected<std::vector<std::string>, std::string> run_terminal_batch(const std::filesystem::path& host,
                                                                        const std::filesystem::path& assembly,
                                                                        const std::vector<std::string>& requests) {
    const std::array<std::string, 2> arguments{assembly.string(), "--stdin"};
    auto run = run_process(host, arguments, build_terminal_payload(requests));
    if (!run) return std::unexpected(describe_failure(run.error()));

    if (!exited_with_zero(run->wait_status)) {
        return std::unexpected("LW.Terminal non-zero exit: ExitStatus(unix_wait_status(" +
                               std::to_string(run->wait_status) + "))\nstderr: " +
                               decode_utf8_lossy(run->standard_error));
    }
    return split_response_lines(run->standard_output);
}

}  // namespace resolve_sound_parity
