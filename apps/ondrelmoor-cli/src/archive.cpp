// Opening the archive a command names, with a message that says what the file is not.
#include "archive.hpp"

#include <filesystem>

#include "output.hpp"
#include "platform.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatError;

std::optional<DatDatabase> open_archive(const std::string& path) {
    const auto native = path_from_utf8(path);
    // A device would "open" as an empty archive or block (a FIFO with no writer), and a
    // directory fails only at its first read: none of them is looked into.
    std::error_code status_error;
    const auto type = std::filesystem::status(native, status_error).type();
    if (!status_error && type == std::filesystem::file_type::directory) {
        diagnose(path, "is a directory");
        return std::nullopt;
    }
    if (!status_error && type != std::filesystem::file_type::regular) {
        diagnose(path, "is not a regular file");
        return std::nullopt;
    }
    auto archive = DatDatabase::open(native);
    if (archive) return std::move(*archive);
    const DatError& error = archive.error();
    if (const auto* cannot_open = error.get_if<DatError::PathError>(); cannot_open != nullptr) {
        // The line names the path already.
        std::string reason = cannot_open->source.message();
        if (reason.ends_with('.')) reason.pop_back();  // Windows ends its texts with one
        diagnose(path, "cannot open: " + reason);
        return std::nullopt;
    }
    diagnose(path, ondrelmoor_dat::open_failure_message(error, ondrelmoor_dat::header_claims(native)));
    return std::nullopt;
}

}  // namespace ondrelmoor_cli
