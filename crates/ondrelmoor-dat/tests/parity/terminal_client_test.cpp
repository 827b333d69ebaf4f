// The reference tool client against a stand-in that misbehaves on request.
#include "parity/terminal_client.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "parity/test_fixtures.hpp"

namespace resolve_sound_parity {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> requests_for(std::uint32_t count) {
    std::vector<std::string> requests;
    for (std::uint32_t sound = 0; sound < count; ++sound) {
        requests.push_back(format_resolve_request(0x200000A8u + (sound & 1u), sound));
    }
    return requests;
}

/// Children of this process, running or ended but not yet waited for.
int children_of_this_process() {
    int children = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // "pid (name) state ppid ...", where the name may hold blanks and parentheses.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        std::string parent;
        fields >> state >> parent;
        if (parent == self) ++children;
    }
    return children;
}

class TerminalBatch : public ::testing::Test {
protected:
    /// Runs `script` as the tool: the child is `/bin/sh <script> --stdin`, the shape of
    /// `dotnet Loamwright.Terminal.dll --stdin`.
    std::expected<std::vector<std::string>, std::string> run(std::string_view script,
                                                             const std::vector<std::string>& requests) {
        return run_terminal_batch("/bin/sh", dir.write_file("tool.sh", script), requests);
    }

    TempDir dir;
};

TEST_F(TerminalBatch, ToolReceivesArgumentsAndWholePayloadUpToItsEnd) {
    const std::vector<std::string> requests = requests_for(3);
    const auto lines = run(
        "printf 'args:%s|%s\\n' \"$#\" \"$1\"\n"
        "while IFS= read -r line; do printf '%s\\n' \"$line\"; done\n"
        "printf 'end of input\\n'\n",
        requests);

    ASSERT_TRUE(lines) << lines.error();
    std::vector<std::string> expected = {"args:1|--stdin"};
    expected.insert(expected.end(), requests.begin(), requests.end());
    expected.emplace_back(quit_line);
    expected.emplace_back("end of input");
    EXPECT_EQ(*lines, expected);
}

TEST_F(TerminalBatch, BannerQuitAnswerCrLfAndStandardErrorDoNotDisturbTheAnswers) {
    const std::string answer =
        R"({"command":"quenderil-resolve-sound","waveDid":"0x0A000262","source":"sounds[0x58][0]"})";
    const auto lines = run(
        "cat >/dev/null\n"
        "printf 'LW.Terminal ready\\r\\n\\r\\n  \\t\\r\\n'\n"
        "printf '%s\\r\\n' '" + answer + "'\n"
        "printf 'warning: slow disk\\n' >&2\n"
        "printf '{\"command\":\"quit\"}\\r\\n'\n",
        requests_for(1));

    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, (std::vector<std::string>{"LW.Terminal ready", answer, std::string(quit_line)}));
    const auto answers = select_resolve_answers(*lines);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(parse_hex_u32(extract_string_field(answers[0], "waveDid").value_or("")), 0x0A000262u);
}

TEST_F(TerminalBatch, ToolThatPrintsNothingGivesAnEmptyList) {
    const auto lines = run("cat >/dev/null\n", requests_for(2));
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_TRUE(lines->empty());
}

// The tool floods both outputs before it reads any input, and the input is larger than a pipe
// holds: writing everything first and reading afterwards would block both processes forever.
TEST_F(TerminalBatch, LargeOutputOnBothStreamsBeforeReadingLargeInputDoesNotDeadlock) {
    const std::vector<std::string> requests = requests_for(25'000);
    const std::size_t payload_size = build_terminal_payload(requests).size();
    ASSERT_GT(payload_size, std::size_t{1} << 20);

    const auto lines = run(
        "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
        "head -c 1048576 /dev/zero | tr '\\0' o\n"
        "printf '\\n'\n"
        "wc -c\n",
        requests);

    ASSERT_TRUE(lines) << lines.error().substr(0, 200);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0], std::string(std::size_t{1} << 20, 'o'));
    EXPECT_EQ((*lines)[1], std::to_string(payload_size));
}

TEST_F(TerminalBatch, EveryEndOtherThanExitZeroReportsTheRawStatusAndStandardError) {
    struct Case {
        std::string name;
        std::string script;
        std::string expected;
    };
    const Case cases[] = {
        {"exit code 1, stderr decoded lossily",
         "cat >/dev/null\nprintf 'answer\\n'\nprintf 'cannot open dat\\n\\377\\n' >&2\nexit 1\n",
         "LW.Terminal non-zero exit: ExitStatus(unix_wait_status(256))\nstderr: cannot open dat\n\xEF\xBF\xBD\n"},
        {"exit code 3, nothing on stderr", "cat >/dev/null\nexit 3\n",
         "LW.Terminal non-zero exit: ExitStatus(unix_wait_status(768))\nstderr: "},
        {"killed by a signal", "cat >/dev/null\nprintf 'dying\\n' >&2\nkill -KILL $$\n",
         "LW.Terminal non-zero exit: ExitStatus(unix_wait_status(9))\nstderr: dying\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = run(c.script, requests_for(2));
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error(), c.expected);
    }
}

TEST_F(TerminalBatch, HostThatCannotStartIsASpawnError) {
    const fs::path assembly = dir.write_file("tool.sh", "exit 0\n");
    struct Case {
        std::string name;
        fs::path host;
        int error_number;
    };
    const Case cases[] = {
        {"not executable", dir.write_file("dotnet", "#!/bin/sh\nexit 0\n"), EACCES},
        {"missing", dir.path() / "missing" / "dotnet", ENOENT},
        {"a directory", dir.path(), EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = run_terminal_batch(c.host, assembly, requests_for(1));
        ASSERT_FALSE(lines);
        EXPECT_EQ(lines.error(), "spawn LW.Terminal: " + std::string(std::strerror(c.error_number)));
    }
}

// The payload is larger than the pipe can take, so the write cannot succeed before the tool is gone.
TEST_F(TerminalBatch, ToolThatEndsWithoutReadingFailsTheWriteAndIsStillReaped) {
    const auto lines = run("exit 0\n", requests_for(50'000));

    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "write stdin: " + std::string(std::strerror(EPIPE)));

    // The child closes its pipes before it turns into a zombie, so counting zombies alone could
    // pass before there was anything to reap; every child of ours has to be gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (children_of_this_process() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(children_of_this_process(), 0);
}

}  // namespace
}  // namespace resolve_sound_parity
