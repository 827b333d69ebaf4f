// info: what an archive holds, from its header, its directory and its index.
#include <algorithm>
#include <cstdio>
#include <expected>
#include <iostream>

#include "archive.hpp"
#include "commands.hpp"
#include "output.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatError;
using ondrelmoor_dat::DatHeader;

namespace {

// Text when the bytes up to the first zero are printable ASCII, else all 16 bytes in hex.
std::pair<std::string, bool> version_string(const DatHeader& header) {
    std::string text;
    for (const std::uint8_t byte : header.version_string) {
        // A zero in the first byte gives empty text, still flagged true. Callers need the flag
        // because real text could itself begin with 0x.
        if (byte == 0) return {text, true};
        if (byte < 0x20 || byte > 0x7E) {
            std::string hex = "0x";
            // Starts again from the first byte, so the characters already gathered and whatever
            // follows the bad byte are in the hex too: 41 01 begins 0x4101.
            for (const std::uint8_t b : header.version_string) {
                // Room for two digits and the terminating zero.
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(b));
                hex += digits;
            }
            return {hex, false};
        }
        text.push_back(static_cast<char>(byte));
    }
    // No zero in the whole field is valid too: every byte is then part of the text.
    return {text, true};
}

// The free list, LRU, dataset, subset and master map fields are given only here, not in the text
// form. Numbers stay plain numbers, where the text form shows the magic and root offset in hex.
// The flag of version_string is dropped, so a reader sees only the string.
Json header_json(const DatHeader& h) {
    Json out;
    out["magic"] = h.magic;
    out["block_size"] = h.block_size;
    out["file_size"] = h.file_size;
    out["dataset"] = h.dataset;
    out["subset"] = h.subset;
    out["free_head"] = h.free_head;
    out["free_tail"] = h.free_tail;
    out["free_count"] = h.free_count;
    out["root_offset"] = h.root_offset;
    out["new_lru"] = h.new_lru;
    out["old_lru"] = h.old_lru;
    out["use_lru"] = h.use_lru;
    out["master_map_id"] = h.master_map_id;
    out["engine_version"] = h.engine_version;
    out["game_version"] = h.game_version;
    out["version_string"] = version_string(h).first;
    out["version_minor"] = h.version_minor;
    return out;
}

void line(std::string_view key, const std::string& value) {
    std::string padded = std::string(key) + ":";
    // Values line up at column 18: "path:" is 5 characters and gets 13 spaces. A key too long for
    // that still gets one space, so it never runs into its value.
    padded.resize(std::max<std::size_t>(padded.size() + 1, 18), ' ');
    std::cout << padded << value << '\n';
}

}  // namespace

// Gathers the facts once, then prints them either as one JSON object or as aligned lines. A failed
// open returns at once, as open_archive has already told the reason.
int run_info(const InfoOptions& options) {
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;
    const DatHeader& header = archive->header();
    const std::uint64_t length = archive->file_length();
    const ondrelmoor_dat::ArchiveSummary summary = ondrelmoor_dat::summarize(archive->file_index());
    const ondrelmoor_dat::DirectoryShape& shape = archive->directory_shape();

    if (options.json) {
        Json out;
        out["path"] = options.archive;
        out["file_length"] = length;
        out["header"] = header_json(header);
        out["records"] = archive->file_index().size();
        out["compressed"] = summary.compressed;
        out["stored_bytes"] = summary.stored_bytes;
        // With no records there is no largest one, so this is null rather than an id and size that
        // belong to nothing.
        out["largest"] = summary.records == 0 ? Json(nullptr)
                                              : Json{{"id", hex_id(summary.largest_id)}, {"size", summary.largest_size}};
        out["nodes"] = shape.nodes;
        out["depth"] = shape.depth;
        // Made an object up front, so that an archive without records gives an empty object here.
        Json per_type = Json::object();
        // The counter is wider than the 8-bit type it is cast to; an 8-bit one would wrap to 0
        // after 255 and could not reach a size of 256.
        for (unsigned type = 0; type < summary.per_type.size(); ++type) {
            if (summary.per_type[type] != 0) per_type[hex_type(static_cast<std::uint8_t>(type))] = summary.per_type[type];
        }
        out["types"] = per_type;
        print_json_line(out);
        return finish_standard_output() ? exit_ok : exit_failed;
    }

    const auto [version_text, is_text] = version_string(header);
    line("path", printable(options.archive));
    line("file length", std::to_string(length) + " bytes");
    line("magic", hex_id(header.magic));
    line("block size", std::to_string(header.block_size));
    // A mismatch is only noted and leaves the exit code alone: a header saying 1000 for a file of
    // 1200 bytes prints "1000 (but the file has 1200 bytes)".
    line("file size", std::to_string(header.file_size) +
                          (header.file_size == length ? " (the file length)"
                                                      : " (but the file has " + std::to_string(length) + " bytes)"));
    line("root offset", hex_id(header.root_offset));
    line("engine version", std::to_string(header.engine_version));
    line("game version", std::to_string(header.game_version));
    line("version minor", std::to_string(header.version_minor));
    // Only text is quoted; the hex form goes out bare, which tells the two apart.
    line("version string", is_text ? ondrelmoor_dat::debug_quote(version_text) : version_text);
    line("records", std::to_string(archive->file_index().size()));
    line("compressed", std::to_string(summary.compressed));
    line("stored bytes", std::to_string(summary.stored_bytes));
    line("largest record", summary.records == 0 ? "none"
                                                : hex_id(summary.largest_id) + " (" +
                                                      std::to_string(summary.largest_size) + " bytes)");
    line("directory", std::to_string(shape.nodes) + (shape.nodes == 1 ? " node" : " nodes") + ", depth " +
                          std::to_string(shape.depth));
    // Types come in ascending order, and those without records get no line.
    for (unsigned type = 0; type < summary.per_type.size(); ++type) {
        const std::uint64_t count = summary.per_type[type];
        if (count == 0) continue;
        line("type " + hex_type(static_cast<std::uint8_t>(type)), std::to_string(count) + (count == 1 ? " record" : " records"));
    }
    // Success depends on the output having been finished, so a failure there fails the command
    // even though the archive was read.
    return finish_standard_output() ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
