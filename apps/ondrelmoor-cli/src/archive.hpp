// Opening the archive a command names, and the file facts beside it.
#pragma once

#include <optional>
#include <string>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

namespace ondrelmoor_cli {

/// Opens the archive, or says on standard error why it cannot be read, in the library's words
/// (for a file that opens but does not read as an archive, with what its header claims).
[[nodiscard]] std::optional<ondrelmoor_dat::DatDatabase> open_archive(const std::string& path);

}  // namespace ondrelmoor_cli
