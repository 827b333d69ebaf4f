// list: one line per record.
#include <algorithm>
#include <ctime>
#include <iostream>
#include <unordered_map>

#include "archive.hpp"
#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::RecordKind;

namespace {

// Prints an archive's records one line at a time, as short text, long text or JSON. run_list
// collects pointers to the index entries that pass the type filter, sorts them if asked, then
// prints. The long and JSON forms also need a kind for each entry, which kinds_of_records supplies
// by reading the record bytes before the first line is printed. The entry pointers refer into the
// open archive, so it has to stay in scope until printing ends.
std::string utc_timestamp(std::uint32_t seconds) {
    const std::time_t time = seconds;
    std::tm parts{};
#ifdef _WIN32
    ::gmtime_s(&parts, &time);
#else
    ::gmtime_r(&time, &parts);
#endif
    // A 32-bit second count ends in the year 2106, so the text has 20 characters, as in
    // 1970-01-01T00:00:00Z for 0, and fits with its terminator.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

std::string right_aligned(std::string text, std::size_t width) {
    // The size test keeps the unsigned subtraction from wrapping; text at or over the width is
    // left whole. "512" at width 5 gets two spaces in front.
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

using KindsById = std::unordered_map<std::uint32_t, const RecordKind*>;

// Every record's kind, read in one pass over the file. A record that cannot be read is of no
// known kind: the kind is a guess, and check is where damage is reported.
std::optional<KindsById> kinds_of_records(const DatDatabase& archive, const std::string& archive_path) {
    KindsById kinds;
    kinds.reserve(archive.file_index().size());
    auto visited = archive.visit_records([&](const DatFileEntry& entry, const auto& record) {
        // The map holds addresses, not copies, so the RecordKind objects behind them must outlive
        // it.
        kinds[entry.id] = record ? &ondrelmoor_dat::guess_kind(entry.id, *record) : &ondrelmoor_dat::unknown_kind;
        return true;
    });
    // This is the failure of the pass itself, not of one record: the kinds gathered so far are
    // dropped.
    if (!visited) {
        diagnose(archive_path, visited.error().message());
        return std::nullopt;
    }
    return kinds;
}

}  // namespace

int run_list(const ListOptions& options) {
    const std::optional<std::uint8_t> type = options.type;
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    std::vector<const DatFileEntry*> entries;
    std::uint32_t largest = 0;
    for (const auto& [id, entry] : archive->file_index()) {
        if (type && type_of(id) != *type) continue;
        entries.push_back(&entry);
        // Measured after the type filter, so the size column is as wide as the listed records
        // need.
        largest = std::max(largest, entry.size);
    }
    // Other orders keep id order among equals.
    if (options.sort == ListOptions::Sort::offset) {
        // std::sort is not stable, hence the id comparison on equal offsets. Sort::id has no
        // branch and relies on the index order.
        std::sort(entries.begin(), entries.end(),
                  [](auto a, auto b) { return a->offset != b->offset ? a->offset < b->offset : a->id < b->id; });
    } else if (options.sort == ListOptions::Sort::size) {
        std::sort(entries.begin(), entries.end(),
                  [](auto a, auto b) { return a->size != b->size ? a->size < b->size : a->id < b->id; });
    }

    std::optional<KindsById> kinds;
    if (options.long_form || options.json) {
        kinds = kinds_of_records(*archive, options.archive);
        if (!kinds) return exit_failed;
    }
    // Call this only in the long and JSON forms; in the short form kinds is empty and must not be
    // dereferenced.
    const auto kind_of = [&](const DatFileEntry& entry) { return kinds->at(entry.id)->name; };

    // Sizes 7 and 1234 give a width of 4; with no entries, largest is 0 and the width 1.
    const std::size_t size_width = std::to_string(largest).size();
    for (const DatFileEntry* entry : entries) {
        // JSON wins when long_form is set too.
        if (options.json) {
            Json out;
            out["id"] = hex_id(entry->id);
            out["offset"] = entry->offset;
            out["size"] = entry->size;
            out["compressed"] = entry->is_compressed();
            out["bit_flags"] = entry->bit_flags;
            out["timestamp"] = entry->timestamp;
            out["version"] = entry->version;
            out["kind"] = std::string(kind_of(*entry));
            print_json_line(out);
        } else if (options.long_form) {
            std::cout << hex_id(entry->id) << ' ' << right_aligned(std::to_string(entry->size), size_width) << ' '
                      << (entry->is_compressed() ? 'C' : '-') << ' ' << hex_id(entry->offset) << ' '
                      << utc_timestamp(entry->timestamp) << ' ' << entry->version << ' ' << kind_of(*entry) << '\n';
        } else {
            std::cout << hex_id(entry->id) << ' ' << right_aligned(std::to_string(entry->size), size_width)
                      << (entry->is_compressed() ? " C" : "") << '\n';
        }
    }
    return finish_standard_output() ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
