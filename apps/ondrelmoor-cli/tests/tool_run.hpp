// Running the built tool as a subprocess and collecting what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Runs the built ondrelmoor-dat as a user does, and reads the golden texts kept beside the tests.
namespace ondrelmoor_cli_test {

struct ToolRun {
    int exit_code = -1;  // -1: it did not exit normally
    std::string out;
    std::string err;
};

/// Runs the tool in `directory` with `arguments`, `input` on its standard input, and the
/// extra environment variables (`NAME=value`) on top of this process's environment.
ToolRun run_tool(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                 const std::string& input = "", const std::vector<std::string>& environment = {});

/// The path of the built tool.
std::filesystem::path tool_path();

/// Compares `actual` with the golden file `name`; with ONDRELMOOR_UPDATE_GOLDENS=1 in the
/// environment, writes `actual` to it instead (review the difference before committing).
/// Returns a description of the difference, or an empty string.
std::string compare_with_golden(const std::string& name, const std::string& actual);

}  // namespace ondrelmoor_cli_test
