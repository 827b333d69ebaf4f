// The child-process runner: exit statuses, signals, pipes and descriptors.
#include "parity/child_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "parity/test_fixtures.hpp"

namespace resolve_sound_parity {
namespace {

namespace fs = std::filesystem;

class ChildProcess : public ::testing::Test {
protected:
    /// Runs `script` under /bin/sh with `input` on its standard input.
    std::expected<ProcessOutput, ProcessFailure> run_script(std::string_view script, std::string_view input = "") {
        const std::string path = dir.write_file("child.sh", script).string();
        return run_process("/bin/sh", std::span(&path, 1), input);
    }

    TempDir dir;
};

/// The hexadecimal signal mask on the line `field` of /proc/<pid>/status.
std::uint64_t signal_mask(const std::string& status_lines, std::string_view field) {
    std::istringstream lines(status_lines);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size()), nullptr, 16);
    }
    ADD_FAILURE() << field << " not found in " << status_lines;
    return 0;
}

TEST_F(ChildProcess, StartsWithDefaultSigpipeAndNothingBlocked) {
    struct sigaction sigpipe {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &sigpipe), 0);
    ASSERT_EQ(sigpipe.sa_handler, SIG_IGN) << "the test main ignores SIGPIPE, as the real executable does";
    sigset_t blocked;
    sigset_t previous;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

    // The started program reports on itself. A shell cannot stand in for it: dash blocks every
    // signal around each command it starts and afterwards sets an empty mask, so its own status
    // reads "nothing blocked" whatever it inherited, or "everything blocked" when read from
    // inside that window.
    const std::string own_status = "/proc/self/status";
    const auto run = run_process("/bin/cat", std::span(&own_status, 1), "");
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    ASSERT_TRUE(run) << describe_error_number(run.error().error_number);
    EXPECT_EQ(run->wait_status, 0);
    EXPECT_EQ(signal_mask(run->standard_output, "SigIgn:") & (std::uint64_t{1} << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(signal_mask(run->standard_output, "SigBlk:") & (std::uint64_t{1} << (SIGUSR1 - 1)), 0u);
}

TEST_F(ChildProcess, InheritsWorkingDirectoryAndEnvironment) {
    const char* search_path = std::getenv("PATH");
    const auto run = run_script("pwd -P\nprintf '%s|%s\\n' \"${PATH-unset}\" \"$#\"\n");

    ASSERT_TRUE(run) << describe_error_number(run.error().error_number);
    EXPECT_EQ(run->standard_output, fs::current_path().string() + "\n" +
                                        (search_path != nullptr ? search_path : "unset") + "|0\n");
}

TEST_F(ChildProcess, WorksWhileThisProcessHasItsStandardInputClosed) {
    // The child's input end then lands on descriptor 0 itself.
    const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);
    const auto run = run_script("cat\n", "through the pipe\n");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);

    ASSERT_TRUE(run) << describe_error_number(run.error().error_number);
    EXPECT_EQ(run->wait_status, 0);
    EXPECT_EQ(run->standard_output, "through the pipe\n");
}

}  // namespace
}  // namespace resolve_sound_parity
