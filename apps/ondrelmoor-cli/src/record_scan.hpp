// Judging records for check and extract, and the threads that run over many records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "progress.hpp"

// The per-record work of check and extract, and the threads that run it over many records.
namespace ondrelmoor_cli {

/// What is wrong with a record, as check reports it.
enum class Problem {
    none,
    chain,             // its block chain cannot be read
    short_decode,      // compressed, and decoding stops before the declared size
    stream_left_over,  // compressed, and the stream goes on past the declared size
};

/// `chain`, `short_decode`, `stream_left_over` (what JSON reports carry).
[[nodiscard]] std::string_view to_string(Problem problem);

/// Each thread's buffers, reused from record to record so that a run allocates nothing per
/// record once they have grown.
struct RecordBuffers {
    std::vector<std::uint8_t> stored;
    std::vector<std::uint8_t> decoded;
};

struct RecordCheck {
    Problem problem = Problem::none;
    std::string message;                 // without the record's id; empty when whole
    std::span<const std::uint8_t> bytes;  // the record as get_file gives it, while the buffers live
};

/// The verdict on a record from its stored bytes. Whoever supplies the stored bytes (a read of
/// the chain, or a whole-archive visit) calls this; it decodes into `decoded` when compressed.
[[nodiscard]] RecordCheck judge_stored(const ondrelmoor_dat::DatFileEntry& entry,
                                       std::span<const std::uint8_t> stored, std::vector<std::uint8_t>& decoded);

/// The verdict on a record whose chain could not be read.
[[nodiscard]] RecordCheck chain_failure(const ondrelmoor_dat::DatFileEntry& entry,
                                        const ondrelmoor_dat::DatError& error);

/// Reads the record's chain into `buffers.stored` and judges it.
[[nodiscard]] RecordCheck check_record(const ondrelmoor_dat::DatDatabase& archive,
                                       const ondrelmoor_dat::DatFileEntry& entry, RecordBuffers& buffers);

/// What a unit of work reports back to the thread that prints.
struct Outcome {
    std::string problem;  // empty: success
    std::string message;
    std::uint64_t bytes = 0;  // what the unit produced (bytes written, ...)

    [[nodiscard]] bool failed() const { return !problem.empty(); }
};

/// Runs `work(index, writer, buffers)` for every index below `count` on `jobs` threads (`writer`
/// numbers the thread, below `jobs`), and hands each outcome to `emit` on the calling thread in
/// ascending index order, as soon as the outcomes before it are in, whatever order the threads
/// finish in. `weight(index)` is what the index adds to the progress line's bytes.
void run_in_order(std::size_t count, unsigned jobs, Progress& progress,
                  const std::function<std::uint64_t(std::size_t)>& weight,
                  const std::function<Outcome(std::size_t index, unsigned writer, RecordBuffers& buffers)>& work,
                  const std::function<void(std::size_t index, const Outcome& outcome)>& emit);

/// The default of --jobs: the number of cores.
[[nodiscard]] unsigned default_jobs();

}  // namespace ondrelmoor_cli
