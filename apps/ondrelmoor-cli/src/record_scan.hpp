// Judging records for check and extract, and the threads that run over many records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "progress.hpp"

// The per-record work of check and extract, and the threads that run it over many records.
namespace ondrelmoor_cli {

/// What is wrong with a record, as check reports it (the library's verdict).
using Problem = ondrelmoor_dat::RecordProblem;
using ondrelmoor_dat::to_string;

/// Where a record's bytes are kept while it is judged: its stored pieces (a record read on its
/// own), and its decoded bytes when compressed.
struct RecordBuffers {
    ondrelmoor_dat::PiecesBuffer stored;
    std::vector<std::uint8_t> gathered;  // a compressed record's pieces, gathered for the decoder
    std::vector<std::uint8_t> decoded;
    std::array<std::span<const std::uint8_t>, 1> decoded_piece;
};

struct RecordCheck {
    Problem problem = Problem::none;
    std::string message;             // without the record's id; empty when whole
    ondrelmoor_dat::RecordPieces bytes;  // the record as get_file gives it, while the buffers and the read live
};

/// A record as a read or a scan hands it over: its stored bytes where they lie, or the error
/// reading its chain.
using StoredRecord = std::expected<ondrelmoor_dat::RecordPieces, ondrelmoor_dat::DatError>;

/// The verdict on a record from what reading it gave: a chain that could not be read, or stored
/// bytes to judge (decoded into `buffers` when the record is compressed; an uncompressed one is
/// not copied).
[[nodiscard]] RecordCheck judge(const ondrelmoor_dat::DatFileEntry& entry, const StoredRecord& stored,
                                RecordBuffers& buffers);

/// The verdict alone, for a caller that does not use the bytes (check): a compressed record is
/// gathered into `buffers` when in pieces, but not decoded.
[[nodiscard]] ondrelmoor_dat::RecordVerdict verdict_of(const ondrelmoor_dat::DatFileEntry& entry,
                                                       const StoredRecord& stored, RecordBuffers& buffers);

/// Reads the record of `entry` into `buffers` (where the archive lies in memory, a view of it)
/// and judges it.
[[nodiscard]] RecordCheck read_and_judge(const ondrelmoor_dat::DatDatabase& archive,
                                         const ondrelmoor_dat::DatFileEntry& entry, RecordBuffers& buffers);

/// The record `id` for a command that reads just one (cat, sound): its verdict, its bytes in
/// `buffers`. Empty once a record the archive lacks, or whose chain cannot be read, has been told
/// on standard error under `archive_path`.
[[nodiscard]] std::optional<RecordCheck> read_one_record(const ondrelmoor_dat::DatDatabase& archive,
                                                         std::string_view archive_path, std::uint32_t id,
                                                         RecordBuffers& buffers);

/// Hands every one of `entries` to `on_record(entry, stored, worker)` on `jobs` threads (`worker`
/// numbers the thread, below `jobs`). The entries are split by offset into runs of about equal
/// bytes, and each thread reads its run of the file front to back with one visit, so a scan
/// costs little more than copying the file, and two threads decode two halves at once. Calls
/// come in no fixed order; the calling thread draws the progress line meanwhile. An exception
/// from `on_record` (out of memory, mostly) stops the scan and is rethrown here.
void scan_in_file_order(const ondrelmoor_dat::DatDatabase& archive,
                        std::span<const ondrelmoor_dat::DatFileEntry* const> entries, unsigned jobs, Progress& progress,
                        const std::function<void(const ondrelmoor_dat::DatFileEntry& entry, const StoredRecord& stored,
                                                 unsigned worker)>& on_record);

/// Every record of the archive, as scan_in_file_order hands over `entries`; one thread takes them
/// with no list made.
void scan_every_record(const ondrelmoor_dat::DatDatabase& archive, unsigned jobs, Progress& progress,
                       const std::function<void(const ondrelmoor_dat::DatFileEntry& entry, const StoredRecord& stored,
                                                unsigned worker)>& on_record);

/// The default of --jobs: the number of cores.
[[nodiscard]] unsigned default_jobs();

}  // namespace ondrelmoor_cli
