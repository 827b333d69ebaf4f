// Opening the archive a command names, with a message that says what the file is not.
#include "archive.hpp"

#include "output.hpp"
#include "platform.hpp"

namespace ondrelmoor_cli {

std::optional<ondrelmoor_dat::DatDatabase> open_archive(const std::string& path) {
    const auto native = path_from_utf8(path);
    auto archive = ondrelmoor_dat::DatDatabase::open(native);
    if (archive) return std::move(*archive);
    const ondrelmoor_dat::DatError& error = archive.error();
    const bool opened = error.get_if<ondrelmoor_dat::DatError::PathError>() == nullptr;
    diagnose(path, ondrelmoor_dat::open_failure_message(error, opened ? ondrelmoor_dat::header_claims(native) : ""));
    return std::nullopt;
}

}  // namespace ondrelmoor_cli
