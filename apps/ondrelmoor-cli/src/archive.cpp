// Opening the archive a command names, with a message that says what the file is not.
#include "archive.hpp"

#include <array>
#include <filesystem>
#include <fstream>

#include "output.hpp"
#include "platform.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatError;
using ondrelmoor_dat::DatHeader;

std::optional<std::uint64_t> file_length(const std::string& path) {
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(path_from_utf8(path), error);
    if (error) return std::nullopt;
    return length;
}

namespace {

// The error says what failed but not where; the header's own claims usually show why (a
// directory root or a block size that no archive would have).
std::string what_the_header_claims(const std::string& path) {
    const auto length = file_length(path);
    if (!length) return {};
    if (*length < DatHeader::file_offset + DatHeader::encoded_size) {
        return "the file has " + std::to_string(*length) + " bytes, and an archive's header alone ends at byte " +
               std::to_string(DatHeader::file_offset + DatHeader::encoded_size);
    }
    std::array<unsigned char, DatHeader::encoded_size> raw{};
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    in.seekg(DatHeader::file_offset);
    if (!in.read(reinterpret_cast<char*>(raw.data()), raw.size())) return {};
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(raw[at]) | static_cast<std::uint32_t>(raw[at + 1]) << 8 |
               static_cast<std::uint32_t>(raw[at + 2]) << 16 | static_cast<std::uint32_t>(raw[at + 3]) << 24;
    };
    return "its header gives block size " + std::to_string(word(4)) + " and the directory root at offset " +
           hex_id(word(32)) + ", in a file of " + std::to_string(*length) + " bytes";
}

}  // namespace

std::optional<DatDatabase> open_archive(const std::string& path) {
    // A device would "open" as an empty archive or block (a FIFO with no writer), and a
    // directory fails only at its first read: none of them is looked into.
    std::error_code status_error;
    const auto type = std::filesystem::status(path_from_utf8(path), status_error).type();
    if (!status_error && type == std::filesystem::file_type::directory) {
        diagnose(path, "is a directory");
        return std::nullopt;
    }
    if (!status_error && type != std::filesystem::file_type::regular) {
        diagnose(path, "is not a regular file");
        return std::nullopt;
    }
    auto archive = DatDatabase::open(path_from_utf8(path));
    if (archive) return std::move(*archive);
    const DatError& error = archive.error();
    if (const auto* cannot_open = error.get_if<DatError::PathError>(); cannot_open != nullptr) {
        // The line names the path already.
        std::string reason = cannot_open->source.message();
        if (reason.ends_with('.')) reason.pop_back();  // Windows ends its texts with one
        diagnose(path, "cannot open: " + reason);
        return std::nullopt;
    }
    std::string message = "not an archive, or a damaged one: " + error.message();
    if (const std::string claims = what_the_header_claims(path); !claims.empty()) message += "; " + claims;
    diagnose(path, message);
    return std::nullopt;
}

}  // namespace ondrelmoor_cli
