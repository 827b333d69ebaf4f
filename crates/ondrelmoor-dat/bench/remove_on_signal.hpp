// Removing the benchmark's temporary archive when a signal ends the run.
#pragma once

#include <filesystem>

namespace ondrelmoor_dat::bench {

/// Removes `file` and then its (by then empty) `directory` when SIGINT, SIGTERM or SIGHUP ends
/// the process, so that an interrupted run leaves no archive of a few hundred MiB behind; a
/// normal exit removes them through the owner's destructor. Paths too long to keep are ignored.
void remove_on_signal(const std::filesystem::path& file, const std::filesystem::path& directory);

/// One more file, in the same directory, for the same handler to remove first.
void also_remove_on_signal(const std::filesystem::path& file);

}  // namespace ondrelmoor_dat::bench
