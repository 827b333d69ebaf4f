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

namespace {

// The entries in file order, cut into at most `parts` runs of about equal stored bytes.
std::vector<std::vector<std::uint32_t>> split_by_offset(std::span<const DatFileEntry* const> entries, unsigned parts) {
    std::vector<const DatFileEntry*> order(entries.begin(), entries.end());
    std::sort(order.begin(), order.end(), [](const DatFileEntry* a, const DatFileEntry* b) {
        return a->offset != b->offset ? a->offset < b->offset : a->id < b->id;
    });
    std::uint64_t total = 0;
    for (const DatFileEntry* entry : order) total += entry->size;
    std::vector<std::vector<std::uint32_t>> runs(std::clamp<std::size_t>(order.size(), 1, parts));
    std::uint64_t taken = 0;
    for (const DatFileEntry* entry : order) {
        // The run a record falls in is the share of all bytes that lies before it.
        const std::size_t run = static_cast<std::size_t>(taken * runs.size() / std::max<std::uint64_t>(total, 1));
        runs[std::min(run, runs.size() - 1)].push_back(entry->id);
        taken += entry->size;
    }
    // An empty list would ask a visit for every record.
    std::erase_if(runs, [](const auto& run) { return run.empty(); });
    return runs;
}

}  // namespace

void scan_in_file_order(const DatDatabase& archive, std::span<const DatFileEntry* const> entries, unsigned jobs,
                        Progress& progress,
                        const std::function<void(const DatFileEntry&, const StoredRecord&, unsigned)>& on_record) {
    const std::vector<std::vector<std::uint32_t>> runs = split_by_offset(entries, std::max(jobs, 1u));
    std::atomic<std::uint64_t> records_done{0};
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> running{runs.size()};
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr failure;

    std::vector<std::thread> workers;
    // Joined on every way out.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }
    } join_all{workers};
    for (unsigned worker = 0; worker < runs.size(); ++worker) {
        workers.emplace_back([&, worker] {
            // Signals that end the tool are taken by the calling thread, never in the middle of
            // a record (a handler that cleans up can then rely on the workers' state).
            leave_ending_signals_to_the_main_thread();
            try {
                auto visited = archive.visit_records(
                    [&](const DatFileEntry& entry, const StoredRecord& stored) {
                        on_record(entry, stored, worker);
                        bytes_done += entry.size;
                        ++records_done;
                        return !stop.load(std::memory_order_relaxed);
                    },
                    {.stored = true, .ids = runs[worker]});
                if (!visited) throw std::bad_alloc();  // the only way a visit fails
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            const std::lock_guard lock(mutex);
            --running;
            finished.notify_one();
        });
    }

    progress.update(0, 0);
    for (std::unique_lock lock(mutex); running > 0;) {
        finished.wait_for(lock, std::chrono::milliseconds(50));
        lock.unlock();
        progress.update(records_done, bytes_done);
        lock.lock();
    }
    for (std::thread& worker : workers) worker.join();
    progress.clear();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ondrelmoor_cli
