// check: reads every record and reports each damaged one. The reports are the command's data,
// so they go to standard output.
#include <algorithm>
#include <iostream>
#include <new>
#include <string_view>

#include "archive.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "record_scan.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatFileEntry;

int run_check(const CheckOptions& options) {
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    std::vector<const DatFileEntry*> entries;
    entries.reserve(archive->file_index().size());
    std::uint64_t total_bytes = 0;
    for (const auto& [id, entry] : archive->file_index()) {
        entries.push_back(&entry);
        total_bytes += entry.size;
    }

    // A header that disagrees with the file's length does not stop anything from being read.
    const std::uint32_t declared = archive->header().file_size;
    if (const auto length = file_length(options.archive); length && *length != declared) {
        const std::string note = "the header gives a file size of " + std::to_string(declared) + " bytes, but the file has " +
                                 std::to_string(*length);
        if (options.json) {
            print_json_line(Json{{"note", "file_size"}, {"message", note}});
        } else {
            std::cout << "note: " << note << '\n';
        }
    }

    Progress progress(options.quiet, entries.size(), total_bytes);
    std::uint64_t damaged = 0;
    auto report = [&](std::uint32_t id, std::string_view problem, const std::string& message) {
        ++damaged;
        progress.clear();
        if (options.json) {
            print_json_line(Json{{"id", hex_id(id)}, {"problem", problem}, {"message", message}});
        } else {
            std::cout << "record " << hex_id(id) << ": " << message << '\n';
        }
        std::cout.flush();  // a report shows as soon as it is known, even between progress lines
    };

    const unsigned jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    if (jobs == 1) {
        // One thread reads the file front to back, which costs little more than copying it; the
        // reports are gathered and given in id order at the end, as the threaded run gives them.
        struct Found {
            std::uint32_t id;
            Problem problem;
            std::string message;
        };
        std::vector<Found> found;
        std::vector<std::uint8_t> decoded;
        std::uint64_t records_done = 0, bytes_done = 0;
        auto visited = archive->visit_records(
            [&](const DatFileEntry& entry, const auto& stored) {
                const RecordCheck check =
                    stored ? judge_stored(entry, *stored, decoded) : chain_failure(entry, stored.error());
                if (check.problem != Problem::none) found.push_back({entry.id, check.problem, check.message});
                progress.update(++records_done, bytes_done += entry.size);
                return true;
            },
            {.stored = true});
        if (!visited) throw std::bad_alloc();  // the only way a visit fails; main reports it
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.id < b.id; });
        progress.clear();
        for (const Found& f : found) report(f.id, to_string(f.problem), f.message);
    } else {
        run_in_order(
            entries.size(), jobs, progress, [&](std::size_t index) -> std::uint64_t { return entries[index]->size; },
            [&](std::size_t index, unsigned, RecordBuffers& buffers) {
                const RecordCheck check = check_record(*archive, *entries[index], buffers);
                if (check.problem == Problem::none) return Outcome{};
                return Outcome{std::string(to_string(check.problem)), check.message, 0};
            },
            [&](std::size_t index, const Outcome& outcome) {
                if (outcome.failed()) report(entries[index]->id, outcome.problem, outcome.message);
            });
    }

    if (options.json) {
        print_json_line(Json{{"records", entries.size()}, {"damaged", damaged}});
    } else {
        std::cout << entries.size() << " records checked, " << damaged << " damaged\n";
    }
    if (!finish_standard_output()) return exit_failed;
    return damaged == 0 ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
