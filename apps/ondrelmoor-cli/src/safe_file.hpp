// Writing files under a temporary name and renaming them, never over an existing one unasked.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

// Files that appear whole or not at all: each is written under a temporary name in its own
// folder and renamed, so an interrupted run never leaves a partial file under a final name; and
// an existing file is only replaced when asked.
namespace ondrelmoor_cli {

/// How many writers may have a file in flight at once (one per extracting thread).
inline constexpr unsigned max_writers = 256;

/// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files in flight, then end
/// the tool as the signal would have.
void remove_temporaries_on_signal();

struct WriteFailure {
    std::string problem;  // "exists" or "write"
    std::string message;
};

/// Writes `bytes` to `final_path` through a temporary file beside it. Without `replace`, an
/// existing file (of any kind) is left alone and the write fails with "exists", even when it
/// appears while this file is being written. `writer` (below max_writers) names the slot that
/// tracks this writer's temporary file for the signal handler; one writer writes one file at a
/// time.
[[nodiscard]] std::expected<void, WriteFailure> write_file_whole(const std::filesystem::path& final_path,
                                                                 std::span<const std::uint8_t> bytes, bool replace,
                                                                 unsigned writer);

}  // namespace ondrelmoor_cli
