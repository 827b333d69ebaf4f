// cat: one record's bytes on standard output.
#include <iostream>

#include "archive.hpp"
#include "commands.hpp"
#include "ids.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "record_scan.hpp"

namespace ondrelmoor_cli {

int run_cat(const CatOptions& options) {
    if (stdout_is_terminal()) {
        diagnose("standard output is a terminal; redirect the record to a file or a pipe");
        return exit_usage;
    }
    auto archive = open_archive(options.archive);
    if (!archive) return exit_failed;

    RecordBuffers buffers;
    const auto check = read_one_record(*archive, options.archive, options.id, buffers);
    if (!check) return exit_failed;
    // The bytes are what get_file gives, whole or not; a damaged record is said and fails the run.
    const auto pieces = options.stored ? std::span<const std::span<const std::uint8_t>>(buffers.stored.pieces)
                                       : check->bytes.pieces();
    for (const auto piece : pieces) {
        std::cout.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
    if (!finish_standard_output()) return exit_failed;
    if (check->problem != Problem::none && !options.stored) {
        diagnose(options.archive, "record " + hex_id(options.id) + ": " + check->message);
        return exit_failed;
    }
    return exit_ok;
}

}  // namespace ondrelmoor_cli
