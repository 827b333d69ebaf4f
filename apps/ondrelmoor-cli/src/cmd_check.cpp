// check: reads every record and reports each damaged one. The reports are the command's data,
// so they go to standard output.
#include <iostream>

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
    run_in_order(
        entries.size(), options.jobs == 0 ? default_jobs() : options.jobs, progress,
        [&](std::size_t index) -> std::uint64_t { return entries[index]->size; },
        [&](std::size_t index, unsigned, RecordBuffers& buffers) {
            const RecordCheck check = check_record(*archive, *entries[index], buffers);
            if (check.problem == Problem::none) return Outcome{};
            return Outcome{std::string(to_string(check.problem)), check.message, 0};
        },
        [&](std::size_t index, const Outcome& outcome) {
            if (!outcome.failed()) return;
            ++damaged;
            const std::string id = hex_id(entries[index]->id);
            progress.clear();
            if (options.json) {
                print_json_line(Json{{"id", id}, {"problem", outcome.problem}, {"message", outcome.message}});
            } else {
                std::cout << "record " << id << ": " << outcome.message << '\n';
            }
            std::cout.flush();  // a report shows as soon as it is known, even between progress lines
        });

    if (options.json) {
        print_json_line(Json{{"records", entries.size()}, {"damaged", damaged}});
    } else {
        std::cout << entries.size() << " records checked, " << damaged << " damaged\n";
    }
    if (!finish_standard_output()) return exit_failed;
    return damaged == 0 ? exit_ok : exit_failed;
}

}  // namespace ondrelmoor_cli
