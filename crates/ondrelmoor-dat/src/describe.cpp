// Ids as text, the archive summary, and what a header claims when the file is not an archive.
#include "ondrelmoor_dat/describe.hpp"

#include <cstdio>
#include <utility>

#include "header.hpp"
#include "source/file_source.hpp"
#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

// Pads to eight digits, so 0x1F becomes 0x0000001F; with its terminator the text takes 11 of the
// 16 bytes.
std::string hex_id(std::uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(id));
    return buffer;
}

std::string hex_type(std::uint8_t type) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(type));
    return buffer;
}

ArchiveSummary summarize(const FileIndex& index) {
    ArchiveSummary summary;
    for (const auto& [id, entry] : index) {
        if (entry.is_compressed()) ++summary.compressed;
        summary.stored_bytes += entry.size;
        // The test on `records` lets the first entry in even when its size is 0, so the count must
        // go up only after it. With sizes 0, 5, 5 the second entry ends up largest: a tie keeps
        // the one met first.
        if (summary.records == 0 || entry.size > summary.largest_size) {
            summary.largest_id = id;
            summary.largest_size = entry.size;
        }
        ++summary.records;
        ++summary.per_type[type_of(id)];
    }
    return summary;
}

std::string header_claims(const ByteSource& source) {
    constexpr std::uint64_t header_end = DatHeader::file_offset + DatHeader::encoded_size;
    const std::uint64_t length = source.length();
    // Checked before the read, so that a file too short for a header is described by its length.
    if (length < header_end) {
        return "the file has " + std::to_string(length) + " bytes, and an archive's header alone ends at byte " +
               std::to_string(header_end);
    }
    const auto header = read_header(source);
    // Empty text means there is nothing to add; open_failure_message then leaves the claims out.
    if (!header) return {};
    return "its header gives block size " + std::to_string(header->block_size) + " and the directory root at offset " +
           hex_id(header->root_offset) + ", in a file of " + std::to_string(length) + " bytes";
}

// The temporary source lives until the call returns, and the result owns its text.
std::string header_claims(std::span<const std::uint8_t> image) { return header_claims(MemorySource(image)); }

// A file that cannot be opened or measured gives empty text, as a failed header read does.
std::string header_claims(const std::filesystem::path& path) {
    auto file = FileDescriptor::open_read_only(path);
    if (!file) return {};
    const auto length = file->length();
    if (!length) return {};
    return header_claims(FileSource(std::move(*file), *length));
}

std::string open_failure_message(const DatError& error, std::string_view claims) {
    // A path error is returned as it stands, without `claims`, since the wording below would blame
    // the file's contents.
    if (error.get_if<DatError::PathError>() != nullptr) return error.message();
    std::string message = "not an archive, or a damaged one: " + error.message();
    if (!claims.empty()) message.append("; ").append(claims);
    return message;
}

}  // namespace ondrelmoor_dat
