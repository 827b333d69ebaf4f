// extract: records to files DIR/TT/0xXXXXXXXX.bin, each appearing whole or not at all.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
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
    struct Failure {
        std::uint32_t id;
        std::string problem;
        std::string message;
    };
    // Each thread's own, a cache line apart: threads writing next to each other on every record
    // would pass the line back and forth.
    struct alignas(64) PerThread {
        std::vector<Failure> failures;
        std::vector<std::uint8_t> decoded;
        std::uint64_t extracted = 0;
        std::uint64_t bytes = 0;
    };
    const unsigned jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    std::vector<PerThread> threads(jobs);
    std::vector<const DatFileEntry*> entries;
    for (const Target& target : targets) {
        if (target.entry != nullptr) {
            entries.push_back(target.entry);
        } else {
            threads[0].failures.push_back({target.id, "not_found", "not in the archive"});
        }
    }
    scan_in_file_order(*archive, entries, jobs, progress,
                       [&](const DatFileEntry& entry, const StoredRecord& stored, unsigned worker) {
                           PerThread& own = threads[worker];
                           // A damaged record is never written: its file would look whole.
                           const RecordCheck check = judge(entry, stored, own.decoded);
                           if (check.problem != Problem::none) {
                               own.failures.push_back({entry.id, std::string(to_string(check.problem)), check.message});
                               return;
                           }
                           auto written = write_file_whole(file_of(directory, entry.id), check.bytes, options.force, worker);
                           if (!written) {
                               own.failures.push_back({entry.id, written.error().problem, written.error().message});
                               return;
                           }
                           ++own.extracted;
                           own.bytes += check.bytes.size();
                       });

    // Failures are told in id order, whichever thread met them.
    std::vector<Failure> failed;
    std::uint64_t extracted_all = 0, bytes_all = 0;
    for (PerThread& own : threads) {
        std::move(own.failures.begin(), own.failures.end(), std::back_inserter(failed));
        extracted_all += own.extracted;
        bytes_all += own.bytes;
    }
    std::sort(failed.begin(), failed.end(), [](const Failure& a, const Failure& b) { return a.id < b.id; });
    for (const Failure& failure : failed) {
        const std::string id = hex_id(failure.id);
        if (options.json) {
            print_json_line(Json{{"id", id}, {"problem", failure.problem}, {"message", failure.message}});
        } else {
            diagnose(options.archive, failure.problem == "not_found" ? "record " + id + " is not in the archive"
                                                                     : "record " + id + ": " + failure.message);
        }
    }

    if (options.json) {
        print_json_line(Json{{"extracted", extracted_all}, {"bytes", bytes_all}, {"failed", failed.size()}, {"dir", utf8_of(directory)}});
    } else {
        std::cerr << "extracted " << extracted_all << " records (" << bytes_all << " bytes) to "
                  << utf8_of(directory) << ", " << failed.size() << " failed\n";
    }
    if (!finish_standard_output()) return exit_failed;
    return failed.empty() ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
