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

RecordCheck judge(const DatFileEntry& entry, const StoredRecord& stored, RecordBuffers& buffers) {
    if (!stored) {
        ondrelmoor_dat::RecordVerdict verdict =
            ondrelmoor_dat::judge_record(entry, std::unexpected(stored.error()), buffers.decoded);
        return {verdict.problem, std::move(verdict.message), {}};
    }
    if (!entry.is_compressed()) return {Problem::none, {}, *stored};
    ondrelmoor_dat::RecordVerdict verdict =
        ondrelmoor_dat::judge_record(entry, stored->contiguous(buffers.gathered), buffers.decoded);
    buffers.decoded_piece[0] = buffers.decoded;
    return {verdict.problem, std::move(verdict.message),
            {std::span(buffers.decoded_piece).first(buffers.decoded.empty() ? 0 : 1), buffers.decoded.size()}};
}

ondrelmoor_dat::RecordVerdict verdict_of(const DatFileEntry& entry, const StoredRecord& stored,
                                         RecordBuffers& buffers) {
    if (!stored) return ondrelmoor_dat::judge_record(entry, std::unexpected(stored.error()));
    if (!entry.is_compressed()) return {};
    return ondrelmoor_dat::judge_record(entry, stored->contiguous(buffers.gathered));
}

RecordCheck read_and_judge(const DatDatabase& archive, const DatFileEntry& entry, RecordBuffers& buffers) {
    return judge(entry, archive.read_file_pieces(entry.offset, entry.size, buffers.stored), buffers);
}

std::optional<RecordCheck> read_one_record(const DatDatabase& archive, std::string_view archive_path, std::uint32_t id,
                                           RecordBuffers& buffers) {
    const DatFileEntry* entry = archive.file_index().get(id);
    if (entry == nullptr) {
        diagnose(archive_path, DatError(DatError::NotFound{id}).message());
        return std::nullopt;
    }
    RecordCheck check = read_and_judge(archive, *entry, buffers);
    if (check.problem == Problem::chain) {
        diagnose(archive_path, "record " + hex_id(id) + ": " + check.message);
        return std::nullopt;
    }
    return check;
}

unsigned default_jobs() { return std::clamp(std::thread::hardware_concurrency(), 1u, max_writers); }

namespace {

// The entries cut by offset into at most `parts` runs of about equal stored bytes, each run's ids
// in the order given (the visit sorts its own). Cut at the boundaries of slices of the file, so
// that no sort is needed: a record belongs to the slice its chain starts in. `for_each_entry(f)`
// calls f with each entry, as often as asked.
template <class ForEachEntry>
std::vector<std::vector<std::uint32_t>> split_by_offset(const ForEachEntry& for_each_entry, std::size_t count,
                                                        unsigned parts, std::uint64_t file_length) {
    constexpr std::size_t slices = 4096;
    const auto slice_of = [&](const DatFileEntry& entry) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(
            std::uint64_t{entry.offset} * slices / std::max<std::uint64_t>(file_length, 1), slices - 1));
    };
    std::vector<std::uint64_t> bytes_in(slices);
    std::uint64_t total = 0;
    for_each_entry([&](const DatFileEntry& entry) {
        bytes_in[slice_of(entry)] += entry.size;
        total += entry.size;
    });
    std::vector<std::vector<std::uint32_t>> runs(std::clamp<std::size_t>(count, 1, parts));
    // The run of each slice: the share of all bytes that lies before the slice.
    std::vector<std::uint32_t> run_of(slices);
    std::uint64_t before = 0;
    for (std::size_t k = 0; k < slices; ++k) {
        run_of[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            before * runs.size() / std::max<std::uint64_t>(total, 1), runs.size() - 1));
        before += bytes_in[k];
    }
    // Sized first: lists grown by doubling would fault in about twice their pages.
    std::vector<std::size_t> ids_in(runs.size());
    for_each_entry([&](const DatFileEntry& entry) { ++ids_in[run_of[slice_of(entry)]]; });
    for (std::size_t k = 0; k < runs.size(); ++k) runs[k].reserve(ids_in[k]);
    for_each_entry([&](const DatFileEntry& entry) { runs[run_of[slice_of(entry)]].push_back(entry.id); });
    // An empty list would ask a visit for every record.
    std::erase_if(runs, [](const auto& run) { return run.empty(); });
    return runs;
}

// Counts of one thread's progress, on a cache line of its own: threads that shared one would
// pass it back and forth on every record.
struct alignas(64) WorkerProgress {
    std::atomic<std::uint64_t> records{0};
    std::atomic<std::uint64_t> bytes{0};
};

// One visit a run, each on a thread of its own (an empty run is every record).
void scan_runs(const DatDatabase& archive, const std::vector<std::vector<std::uint32_t>>& runs, Progress& progress,
               const std::function<void(const DatFileEntry&, const StoredRecord&, unsigned)>& on_record) {
    const auto done = std::make_unique<WorkerProgress[]>(runs.size());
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
                auto visited = archive.visit_record_pieces(
                    [&](const DatFileEntry& entry, const StoredRecord& stored) {
                        on_record(entry, stored, worker);
                        done[worker].bytes.store(done[worker].bytes.load(std::memory_order_relaxed) + entry.size,
                                                 std::memory_order_relaxed);
                        done[worker].records.store(done[worker].records.load(std::memory_order_relaxed) + 1,
                                                   std::memory_order_relaxed);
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
        std::uint64_t records = 0, bytes = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            records += done[k].records.load(std::memory_order_relaxed);
            bytes += done[k].bytes.load(std::memory_order_relaxed);
        }
        progress.update(records, bytes);
        lock.lock();
    }
    for (std::thread& worker : workers) worker.join();
    progress.clear();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void scan_in_file_order(const DatDatabase& archive, std::span<const DatFileEntry* const> entries, unsigned jobs,
                        Progress& progress,
                        const std::function<void(const DatFileEntry&, const StoredRecord&, unsigned)>& on_record) {
    // All of them on one thread: as every record, which needs no list of ids.
    if (jobs <= 1 && entries.size() == archive.file_index().size()) {
        scan_every_record(archive, 1, progress, on_record);
        return;
    }
    const auto for_each_entry = [&](const auto& f) {
        for (const DatFileEntry* entry : entries) f(*entry);
    };
    scan_runs(archive, split_by_offset(for_each_entry, entries.size(), std::max(jobs, 1u), archive.file_length()),
              progress, on_record);
}

void scan_every_record(const DatDatabase& archive, unsigned jobs, Progress& progress,
                       const std::function<void(const DatFileEntry&, const StoredRecord&, unsigned)>& on_record) {
    if (jobs <= 1) {
        // One run of every record needs no list of ids.
        scan_runs(archive, std::vector<std::vector<std::uint32_t>>(1), progress, on_record);
        return;
    }
    const auto for_each_entry = [&](const auto& f) {
        for (const auto& [id, entry] : archive.file_index()) f(entry);
    };
    scan_runs(archive, split_by_offset(for_each_entry, archive.file_index().size(), jobs, archive.file_length()),
              progress, on_record);
}

}  // namespace ondrelmoor_cli
