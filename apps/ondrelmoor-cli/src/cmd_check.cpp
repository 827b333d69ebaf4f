// check: reads every record and reports each damaged one. The reports are the command's data,
// so they go to standard output.
#include <algorithm>
#include <iostream>
#include <iterator>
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

    const std::size_t records = archive->file_index().size();
    std::uint64_t total_bytes = 0;
    for (const auto& [id, entry] : archive->file_index()) total_bytes += entry.size;

    // A header that disagrees with the file's length does not stop anything from being read.
    const std::uint32_t declared = archive->header().file_size;
    if (const std::uint64_t length = archive->file_length(); length != declared) {
        const std::string note = "the header gives a file size of " + std::to_string(declared) + " bytes, but the file has " +
                                 std::to_string(length);
        if (options.json) {
            print_json_line(Json{{"note", "file_size"}, {"message", note}});
        } else {
            std::cout << "note: " << note << '\n';
        }
    }

    Progress progress(options.quiet, records, total_bytes);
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

    // Each thread reads its share of the file front to back; the reports are gathered and given
    // in id order at the end, whatever the number of threads.
    struct Found {
        std::uint32_t id;
        Problem problem;
        std::string message;
    };
    // Each thread's own, a cache line apart: threads writing next to each other on every record
    // would pass the line back and forth.
    struct alignas(64) PerThread {
        std::vector<Found> found;
        RecordBuffers buffers;
    };
    const unsigned jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    std::vector<PerThread> threads(jobs);
    scan_every_record(*archive, jobs, progress,
                      [&](const DatFileEntry& entry, const StoredRecord& stored, unsigned worker) {
                          PerThread& own = threads[worker];
                          ondrelmoor_dat::RecordVerdict verdict = verdict_of(entry, stored, own.buffers);
                          if (verdict.problem != Problem::none) {
                              own.found.push_back({entry.id, verdict.problem, std::move(verdict.message)});
                          }
                      });
    std::vector<Found> all;
    for (PerThread& own : threads) std::move(own.found.begin(), own.found.end(), std::back_inserter(all));
    std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) { return a.id < b.id; });
    for (const Found& f : all) report(f.id, to_string(f.problem), f.message);

    if (options.json) {
        print_json_line(Json{{"records", records}, {"damaged", damaged}});
    } else {
        std::cout << count_of(records, "record") << " checked, " << damaged << " damaged\n";
    }
    if (!finish_standard_output()) return exit_failed;
    return damaged == 0 ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
