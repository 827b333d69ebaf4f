// Opening the archive a command names, and the file facts beside it.
#pragma once

#include <optional>
#include <string>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

namespace ondrelmoor_cli {

/// Opens the archive, or says on standard error why it cannot be read: the library's message,
/// and for a file that opens but does not read as an archive, what its header claims.
[[nodiscard]] std::optional<ondrelmoor_dat::DatDatabase> open_archive(const std::string& path);

/// The length of the file now, or nothing when it cannot be asked.
[[nodiscard]] std::optional<std::uint64_t> file_length(const std::string& path);

}  // namespace ondrelmoor_cli
