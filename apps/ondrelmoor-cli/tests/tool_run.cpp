// Running the built tool as a subprocess and collecting what it printed.
#include "tool_run.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32  // tool_run_windows.cpp runs the tool there
#include <signal.h>
#include <sys/wait.h>

#include "parity/child_process.hpp"
#endif

namespace ondrelmoor_cli_test {

std::filesystem::path tool_path() { return ONDRELMOOR_TOOL_EXE; }

#ifndef _WIN32

namespace {

// run_process needs SIGPIPE ignored in this process (a child that stops reading is then a write
// error, not the end of the test).
const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

ToolRun run_tool(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                 const std::string& input, const std::vector<std::string>& environment) {
    std::vector<std::string> env_arguments = {"-C", directory.string()};
    env_arguments.insert(env_arguments.end(), environment.begin(), environment.end());
    env_arguments.push_back(tool_path().string());
    env_arguments.insert(env_arguments.end(), arguments.begin(), arguments.end());
    auto result = resolve_sound_parity::run_process("/usr/bin/env", env_arguments, input);
    if (!result) return {};
    const int status = result->wait_status;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(result->standard_output),
            std::move(result->standard_error)};
}
#endif

std::string compare_with_golden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = std::filesystem::path(ONDRELMOOR_GOLDEN_DIR) / name;
    if (const char* update = std::getenv("ONDRELMOOR_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no golden file " + path.string() + " (ONDRELMOOR_UPDATE_GOLDENS=1 writes it)";
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return {};
    return "differs from " + path.string() + " (ONDRELMOOR_UPDATE_GOLDENS=1 rewrites it)\n--- expected\n" +
           expected.str() + "--- actual\n" + actual;
}

}  // namespace ondrelmoor_cli_test
