// extract: records to files DIR/TT/0xXXXXXXXX.bin, each appearing whole or not at all.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>

#include "archive.hpp"
#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "record_scan.hpp"
#include "safe_file.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::FileIndex;

namespace {

// An id to extract and its entry; no entry for an id asked for by name that the archive lacks.
struct Target {
    std::uint32_t id = 0;
    const DatFileEntry* entry = nullptr;
};

// Every record, or those the ids and ranges name; a type narrows either. A range takes the ids
// the archive has within it; a single id that it lacks is a failure of its own.
std::vector<Target> select_targets(const FileIndex& index, const std::vector<IdRange>& ranges,
                                   std::optional<std::uint8_t> type) {
    const auto wanted = [&](std::uint32_t id) { return !type || type_of(id) == *type; };
    std::vector<Target> targets;
    if (ranges.empty()) {
        for (const auto& [id, entry] : index) {
            if (wanted(id)) targets.push_back({id, &entry});
        }
        return targets;
    }
    std::set<std::uint32_t> seen;
    for (const IdRange& range : ranges) {
        if (range.single()) {
            if (wanted(range.first) && seen.insert(range.first).second) {
                targets.push_back({range.first, index.get(range.first)});
            }
            continue;
        }
        auto at = std::lower_bound(index.begin(), index.end(), range.first,
                                   [](const FileIndex::value_type& e, std::uint32_t id) { return e.first < id; });
        for (; at != index.end() && at->first <= range.last; ++at) {
            if (wanted(at->first) && seen.insert(at->first).second) targets.push_back({at->first, &at->second});
        }
    }
    std::sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return a.id < b.id; });
    return targets;
}

std::filesystem::path file_of(const std::filesystem::path& directory, std::uint32_t id) {
    return directory / hex_type(type_of(id)) / (hex_id(id) + ".bin");
}

}  // namespace

int run_extract(const ExtractOptions& options) {
    std::optional<std::uint8_t> type;
    if (!read_type_option(options.type, type)) return exit_usage;
    const auto ranges = parse_id_list(options.ids, options.ids_from);
    if (!ranges) {
        diagnose(ranges.error());
        return exit_usage;
    }
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    const std::vector<Target> targets = select_targets(archive->file_index(), *ranges, type);
    const std::filesystem::path directory = path_from_utf8(options.directory);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::set<std::uint8_t> types;
    for (const Target& target : targets) {
        if (target.entry != nullptr) types.insert(type_of(target.id));
    }
    // Made before the threads start, so that none of them races another to create a folder.
    for (const std::uint8_t t : types) {
        if (error) break;
        std::filesystem::create_directories(directory / hex_type(t), error);
    }
    if (error) {
        diagnose(options.archive, "cannot create the folders under " + utf8_of(directory) + ": " + error.message());
        return exit_failed;
    }
    remove_temporaries_on_signal();

    std::uint64_t total_bytes = 0;
    for (const Target& target : targets) total_bytes += target.entry != nullptr ? target.entry->size : 0;
    Progress progress(options.quiet, targets.size(), total_bytes);
    std::uint64_t extracted = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failed = 0;
    run_in_order(
        targets.size(), options.jobs == 0 ? default_jobs() : options.jobs, progress,
        [&](std::size_t index) -> std::uint64_t {
            return targets[index].entry != nullptr ? targets[index].entry->size : 0;
        },
        [&](std::size_t index, unsigned writer, RecordBuffers& buffers) {
            const Target& target = targets[index];
            if (target.entry == nullptr) {
                return Outcome{"not_found", "not in the archive", 0};
            }
            // A damaged record is never written: its file would look whole.
            const RecordCheck check = check_record(*archive, *target.entry, buffers);
            if (check.problem != Problem::none) return Outcome{std::string(to_string(check.problem)), check.message, 0};
            auto written = write_file_whole(file_of(directory, target.id), check.bytes, options.force, writer);
            if (!written) return Outcome{written.error().problem, written.error().message, 0};
            return Outcome{{}, {}, check.bytes.size()};
        },
        [&](std::size_t index, const Outcome& outcome) {
            if (!outcome.failed()) {
                ++extracted;
                bytes += outcome.bytes;
                return;
            }
            ++failed;
            const std::string id = hex_id(targets[index].id);
            if (options.json) {
                print_json_line(Json{{"id", id}, {"problem", outcome.problem}, {"message", outcome.message}});
            } else {
                progress.clear();
                diagnose(options.archive, outcome.problem == "not_found" ? "record " + id + " is not in the archive"
                                                                         : "record " + id + ": " + outcome.message);
            }
        });

    if (options.json) {
        print_json_line(Json{{"extracted", extracted}, {"bytes", bytes}, {"failed", failed}, {"dir", utf8_of(directory)}});
    } else {
        std::cerr << "extracted " << extracted << " records (" << bytes << " bytes) to "
                  << utf8_of(directory) << ", " << failed << " failed\n";
    }
    if (!finish_standard_output()) return exit_failed;
    return failed == 0 ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
