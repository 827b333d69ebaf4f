// Writing files under a temporary name and renaming them, never over an existing one unasked,
// and never outside the folder the user named.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <ondrelmoor_dat/record_pieces.hpp>

// Files that appear whole or not at all: each is written under a temporary name in its own
// folder and renamed, so an interrupted run never leaves a partial file under a final name; and
// an existing file is only replaced when asked.
namespace ondrelmoor_cli {

/// How many writers may have a file in flight at once (one per extracting thread).
inline constexpr unsigned max_writers = 256;

/// From now on every signal that would end the tool (short of SIGKILL) first removes the
/// temporary files in flight, then ends the tool as the signal would have.
void remove_temporaries_on_signal();

struct WriteFailure {
    std::string problem;  // "exists" or "write"
    std::string message;
};

/// A folder that files are written into, held open (POSIX) so that the names below it are
/// resolved from it: a symbolic link put in place of a folder cannot send a file elsewhere.
class OutputFolder {
public:
    /// The folder the user named, created when missing. Links on its own path are followed:
    /// it is the user's choice of place.
    [[nodiscard]] static std::expected<OutputFolder, std::string> open_root(const std::filesystem::path& path);
    /// A folder directly in this one, created when missing; a symbolic link there is refused.
    [[nodiscard]] std::expected<OutputFolder, std::string> subfolder(std::string_view name) const;

    /// Removes the temporary files that runs which died without cleaning up (SIGKILL, a power
    /// cut) left here: those that name a process that no longer exists.
    void remove_dead_runs_temporaries() const;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    OutputFolder(OutputFolder&& other) noexcept;
    OutputFolder& operator=(OutputFolder&& other) noexcept;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

private:
    OutputFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    friend std::expected<void, WriteFailure> write_file_whole(const OutputFolder&, std::string_view,
                                                              const ondrelmoor_dat::RecordPieces&, bool, unsigned);

    int fd_ = -1;  // -1 on Windows, which names files by path
    std::filesystem::path path_;
};

/// Writes `bytes` (in the pieces they lie in: no gathering first) to the file `name` in `folder`
/// through a temporary file beside it. Without
/// `replace`, an existing file (of any kind) is left alone and the write fails with "exists",
/// even when it appears while this file is being written. `writer` (below max_writers) names
/// the slot that tracks this writer's temporary file for the signal handler; one writer writes
/// one file at a time.
[[nodiscard]] std::expected<void, WriteFailure> write_file_whole(const OutputFolder& folder, std::string_view name,
                                                                 const ondrelmoor_dat::RecordPieces& bytes,
                                                                 bool replace, unsigned writer);

}  // namespace ondrelmoor_cli
