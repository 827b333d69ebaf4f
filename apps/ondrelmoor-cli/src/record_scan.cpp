// Judging records for check and extract, and the threads that run over many records.
#include "record_scan.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "output.hpp"
#include "platform.hpp"
#include "safe_file.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatError;
using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::DecodeEnd;

std::string_view to_string(Problem problem) {
    switch (problem) {
        case Problem::none: return "none";
        case Problem::chain: return "chain";
        case Problem::short_decode: return "short_decode";
        case Problem::stream_left_over: return "stream_left_over";
    }
    return "none";
}

namespace {

std::string why_short(DecodeEnd end) {
    switch (end) {
        case DecodeEnd::end_marker: return "an end marker comes first";
        case DecodeEnd::reference_before_output: return "its first token is a back-reference";
        default: return "the stream runs out";
    }
}

}  // namespace

RecordCheck judge_stored(const DatFileEntry& entry, std::span<const std::uint8_t> stored,
                         std::vector<std::uint8_t>& decoded) {
    if (!entry.is_compressed()) return {Problem::none, {}, stored};
    const DecodeEnd end = ondrelmoor_dat::decompress_lrs_checked(stored, decoded);
    RecordCheck check{Problem::none, {}, decoded};
    switch (end) {
        case DecodeEnd::declared_size_reached:
        case DecodeEnd::no_declared_size:  // under 4 stored bytes: nothing to hold it to
            break;
        case DecodeEnd::stream_left_over: {
            check.problem = Problem::stream_left_over;
            check.message = "stream left over: the stream goes on past the declared size of " +
                            std::to_string(decoded.size()) + " bytes";
            break;
        }
        case DecodeEnd::end_marker:
        case DecodeEnd::stream_exhausted:
        case DecodeEnd::reference_before_output: {
            const std::uint32_t declared = static_cast<std::uint32_t>(stored[0]) | static_cast<std::uint32_t>(stored[1]) << 8 |
                                           static_cast<std::uint32_t>(stored[2]) << 16 |
                                           static_cast<std::uint32_t>(stored[3]) << 24;
            check.problem = Problem::short_decode;
            check.message = "short decode: " + std::to_string(decoded.size()) + " of its declared " +
                            std::to_string(declared) + " bytes (" + why_short(end) + ")";
            break;
        }
    }
    return check;
}

RecordCheck chain_failure(const DatFileEntry& entry, const DatError& error) {
    return {Problem::chain,
            "cannot read its chain: " + error.message() + "; the chain starts at offset " + hex_id(entry.offset) +
                " and holds " + std::to_string(entry.size) + " bytes",
            {}};
}

RecordCheck check_record(const DatDatabase& archive, const DatFileEntry& entry, RecordBuffers& buffers) {
    if (auto read = archive.read_file_data_into(entry.offset, entry.size, buffers.stored); !read) {
        return chain_failure(entry, read.error());
    }
    return judge_stored(entry, buffers.stored, buffers.decoded);
}

unsigned default_jobs() { return std::clamp(std::thread::hardware_concurrency(), 1u, max_writers); }

void run_in_order(std::size_t count, unsigned jobs, Progress& progress,
                  const std::function<std::uint64_t(std::size_t)>& weight,
                  const std::function<Outcome(std::size_t, unsigned, RecordBuffers&)>& work,
                  const std::function<void(std::size_t, const Outcome&)>& emit) {
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(jobs, 1u)));
    // Batches share out the indices with few atomic steps; small ones keep every thread busy
    // and do not hold back the in-order printing.
    const std::size_t batch = std::clamp<std::size_t>(count / (std::size_t{threads} * 8), 1, 16);

    std::vector<Outcome> outcomes(count);
    const auto done = std::make_unique<std::atomic<bool>[]>(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> records_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::mutex mutex;
    std::condition_variable more_done;
    std::exception_ptr failure;

    std::vector<std::thread> workers;
    // Joined on every way out, an exception from `emit` included.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } join_all{workers};
    for (unsigned writer = 0; writer < threads; ++writer) {
        workers.emplace_back([&, writer] {
            // Signals that end the tool are taken by the calling thread, never in the middle of
            // a unit of work (a handler that cleans up can then rely on the workers' state).
            leave_ending_signals_to_the_main_thread();
            RecordBuffers buffers;
            try {
                for (std::size_t first; (first = next.fetch_add(batch)) < count;) {
                    for (std::size_t index = first; index < std::min(count, first + batch); ++index) {
                        outcomes[index] = work(index, writer, buffers);
                        bytes_done += weight(index);
                        ++records_done;
                        done[index].store(true, std::memory_order_release);
                    }
                    // Taking the lock orders this batch's completion before or after the printing
                    // thread's last look: it cannot fall asleep for a whole wait on a finished batch.
                    { const std::lock_guard lock(mutex); }
                    more_done.notify_one();
                }
            } catch (...) {
                // Out of memory, mostly: the run stops, and the printing thread rethrows it.
                const std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                next = count;
            }
            { const std::lock_guard lock(mutex); }
            more_done.notify_one();
        });
    }

    progress.update(0, 0);
    for (std::size_t printed = 0; printed < count;) {
        while (printed < count && done[printed].load(std::memory_order_acquire)) {
            emit(printed, outcomes[printed]);
            outcomes[printed] = {};  // a long run keeps only what is still to print
            ++printed;
        }
        progress.update(records_done, bytes_done);
        {
            const std::lock_guard lock(mutex);
            if (failure) break;
        }
        if (printed < count && !done[printed].load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex);
            more_done.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    for (std::thread& worker : workers) worker.join();
    progress.clear();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ondrelmoor_cli
