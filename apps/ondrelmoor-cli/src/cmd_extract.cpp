// extract: records to files DIR/TT/0xXXXXXXXX.bin, each appearing whole or not at all.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>

#include "archive.hpp"
#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "record_scan.hpp"
#include "safe_file.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::guess_kind;
using ondrelmoor_dat::FileIndex;

namespace {

// An id to extract and its entry; no entry for an id asked for by name that the archive lacks.
struct Target {
    std::uint32_t id = 0;
    const DatFileEntry* entry = nullptr;
};

// Every record, or those the ids and ranges name; a type narrows either. A range takes the ids
// the archive has within it; a single id that it lacks is a failure of its own. Overlapping
// ranges are merged first, so that a list repeating a wide range costs no more than the
// archive's records.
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
    std::vector<std::uint32_t> singles;
    std::vector<IdRange> spans;
    for (const IdRange& range : ranges) {
        if (range.single()) {
            if (wanted(range.first)) singles.push_back(range.first);
        } else {
            spans.push_back(range);
        }
    }
    // Repeated ids cost one target each, not one a mention.
    std::sort(singles.begin(), singles.end());
    singles.erase(std::unique(singles.begin(), singles.end()), singles.end());
    for (const std::uint32_t id : singles) targets.push_back({id, index.get(id)});
    std::sort(spans.begin(), spans.end(), [](const IdRange& a, const IdRange& b) { return a.first < b.first; });
    std::vector<IdRange> merged;
    for (const IdRange& span : spans) {
        if (!merged.empty() && span.first <= merged.back().last) {
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    for (const IdRange& span : merged) {
        auto at = std::lower_bound(index.begin(), index.end(), span.first,
                                   [](const FileIndex::value_type& e, std::uint32_t id) { return e.first < id; });
        for (; at != index.end() && at->first <= span.last; ++at) {
            if (wanted(at->first)) targets.push_back({at->first, &at->second});
        }
    }
    std::sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return a.id < b.id; });
    targets.erase(std::unique(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return a.id == b.id; }),
                  targets.end());
    return targets;
}

}  // namespace

int run_extract(const ExtractOptions& options) {
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    const std::vector<Target> targets = select_targets(archive->file_index(), options.ids, options.type);
    const std::filesystem::path directory = path_from_utf8(options.directory);
    auto root = OutputFolder::open_root(directory);
    if (!root) {
        diagnose(options.archive, root.error());
        return exit_failed;
    }
    // Each type's folder is made and opened before the threads start, so that none of them races
    // another to create it; indexed by type.
    std::vector<std::optional<OutputFolder>> folders(256);
    for (const Target& target : targets) {
        const std::uint8_t type = type_of(target.id);
        if (target.entry == nullptr || folders[type]) continue;
        auto folder = root->subfolder(hex_type(type));
        if (!folder) {
            diagnose(options.archive, folder.error());
            return exit_failed;
        }
        folder->remove_dead_runs_temporaries();
        folders[type] = std::move(*folder);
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
        RecordBuffers buffers;
        std::vector<std::uint8_t> whole;  // a record of several pieces, gathered for a guess at its kind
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
                           const RecordCheck check = judge(entry, stored, own.buffers);
                           if (check.problem != Problem::none) {
                               own.failures.push_back({entry.id, std::string(to_string(check.problem)), check.message});
                               return;
                           }
                           // Only a guess at the kind needs the bytes in one piece.
                           const std::string_view extension =
                               options.name_by_kind ? guess_kind(entry.id, check.bytes.contiguous(own.whole)).extension
                                                    : "bin";
                           auto written = write_file_whole(*folders[type_of(entry.id)],
                                                           hex_id(entry.id) + "." + std::string(extension),
                                                           check.bytes, options.force, worker);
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
        say("extracted " + count_of(extracted_all, "record") + " (" + count_of(bytes_all, "byte") + ") to " +
            utf8_of(directory) + ", " + std::to_string(failed.size()) + " failed");
    }
    if (!finish_standard_output()) return exit_failed;
    return failed.empty() ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
