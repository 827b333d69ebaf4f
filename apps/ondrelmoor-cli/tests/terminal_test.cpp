// Behaviour that depends on a terminal, seen through a pseudo-terminal: the progress line is
// drawn there (and only there), and binary output is refused there.
#include <gtest/gtest.h>

#ifdef _WIN32

// Windows has no pseudo-terminal to hand a child (a ConPTY would need a console of its own).
TEST(ToolTerminal, TheProgressLineIsDrawnOnATerminalOnly) { GTEST_SKIP() << "needs a POSIX pseudo-terminal"; }
TEST(ToolTerminal, BinaryOutputIsRefusedOnATerminal) { GTEST_SKIP() << "needs a POSIX pseudo-terminal"; }
TEST(ToolTerminal, TheProgressLineFitsANarrowTerminal) { GTEST_SKIP() << "needs a POSIX pseudo-terminal"; }

#else

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fixture.hpp"
#include "tool_run.hpp"

namespace ondrelmoor_cli_test {
namespace {

struct TerminalRun {
    int exit_code = -1;
    std::string screen;  // everything the tool wrote to the terminal, both streams
};

// Runs the tool with all three standard streams on a new pseudo-terminal.
TerminalRun run_on_terminal(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                            const std::string& progress_delay_ms, unsigned short columns = 80) {
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        // In the child: only calls that are safe after fork in a threaded process, then exec.
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::setenv("ONDRELMOOR_PROGRESS_DELAY_MS", progress_delay_ms.c_str(), 1);
        std::vector<std::string> all = {tool_path().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.screen.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(ToolTerminal, TheProgressLineIsDrawnOnATerminalOnly) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"check", "fixture.dat"}, {"extract", "fixture.dat", "-C", "out"}}) {
        SCOPED_TRACE(arguments[0]);
        const TerminalRun drawn = run_on_terminal(archive.directory(), arguments, "0");
        EXPECT_EQ(drawn.exit_code, 0) << drawn.screen;
        EXPECT_GE(count(drawn.screen, "/6 records  "), 1u) << drawn.screen;
        EXPECT_EQ(count(drawn.screen, "\r\x1b[K"), 1u) << "taken away once at the end: " << drawn.screen;

        std::vector<std::string> quiet = arguments;
        quiet.push_back("--quiet");
        quiet.push_back("--force");
        if (arguments[0] == "check") quiet.pop_back();
        const TerminalRun silent = run_on_terminal(archive.directory(), quiet, "0");
        EXPECT_EQ(silent.exit_code, 0) << silent.screen;
        EXPECT_EQ(count(silent.screen, " records  "), 0u) << silent.screen;

        // Short work on a terminal, at the usual delay: no line at all.
        const TerminalRun quick = run_on_terminal(archive.directory(), quiet, "");
        EXPECT_EQ(count(quick.screen, " records  "), 0u) << quick.screen;

        // Through pipes, never; not even a control character.
        std::vector<std::string> forced = arguments;
        forced.push_back("--force");
        if (arguments[0] == "check") forced.pop_back();
        const ToolRun piped = run_tool(archive.directory(), forced, "", {"ONDRELMOOR_PROGRESS_DELAY_MS=0"});
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(piped.err.find_first_of("\r\x1b"), std::string::npos) << piped.err;
        EXPECT_EQ(piped.out.find_first_of("\r\x1b"), std::string::npos) << piped.out;
    }
}

// A line wider than the terminal would wrap, and each redraw would start a new one.
TEST(ToolTerminal, TheProgressLineFitsANarrowTerminal) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const TerminalRun run = run_on_terminal(archive.directory(), {"check", "fixture.dat"}, "0", 30);
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    ASSERT_GE(count(run.screen, "/6 records"), 1u) << run.screen;
    std::size_t at = 0;
    while ((at = run.screen.find('\r', at)) != std::string::npos) {
        const std::size_t end = std::min(run.screen.find_first_of("\r\x1b\n", at + 1), run.screen.size());
        EXPECT_LT(end - at - 1, 30u) << run.screen;
        at = end;
    }
}

TEST(ToolTerminal, BinaryOutputIsRefusedOnATerminal) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const TerminalRun run = run_on_terminal(archive.directory(), {"cat", "fixture.dat", "0x0A000001"}, "");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.screen,
              "ondrelmoor-dat: standard output is a terminal; redirect the record to a file or a pipe\r\n");
}

}  // namespace
}  // namespace ondrelmoor_cli_test

#endif
