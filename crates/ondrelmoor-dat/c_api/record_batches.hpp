// The records of a visit gathered into batches, for the C ABI's batch visit and its walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if !defined(_LIBCPP_HAS_NO_THREADS)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "error_mapping.hpp"
#include "handles.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"

namespace ondrelmoor_dat::c_api {

// Records of no bytes would otherwise let a batch's table grow without bound.
inline constexpr std::size_t max_batch_records = 1 << 16;

struct RecordBatch {
    std::vector<odat_record> records;
    std::vector<std::uint8_t> data;

    void clear() noexcept {
        records.clear();
        data.clear();
    }
};

inline odat_entry to_c(const DatFileEntry& entry) {
    return {entry.id, entry.bit_flags, entry.offset, entry.size, entry.timestamp, entry.version};
}

/// Visits as `options` say and gathers the records into `batch` until it holds about `limit`
/// bytes; `hand_over(batch)` then takes it (leaving it empty, or swapping in another empty one)
/// and answers whether to go on. The last, partial batch is handed over too. Gives whether
/// `hand_over` stopped the visit, or the visit's own error.
template <typename HandOver>
std::expected<bool, DatError> visit_in_batches(const DatDatabase& database, const VisitOptions& options,
                                               std::size_t limit, RecordBatch& batch, HandOver&& hand_over) {
    bool stopped = false;
    // In pieces: each piece is copied once, straight into the batch.
    const auto visited = database.visit_record_pieces(
        [&](const DatFileEntry& entry, const std::expected<RecordPieces, DatError>& record) {
            odat_record out{to_c(entry), ODAT_OK, 0, batch.data.size(), 0};
            if (record) {
                for (const auto piece : record->pieces()) batch.data.insert(batch.data.end(), piece.begin(), piece.end());
            } else {
                out.status = status_of(record.error());
                out.os_error = os_error_of(record.error());
                const std::string message = human_message(record.error());
                batch.data.insert(batch.data.end(), message.begin(), message.end());
            }
            out.size = batch.data.size() - out.offset;
            batch.records.push_back(out);
            if (batch.data.size() < limit && batch.records.size() < max_batch_records) return true;
            stopped = !hand_over(batch);
            return !stopped;
        },
        options);
    if (!visited) return std::unexpected(visited.error());
    if (!stopped && !batch.records.empty()) stopped = !hand_over(batch);
    return stopped;
}

}  // namespace ondrelmoor_dat::c_api

#if !defined(_LIBCPP_HAS_NO_THREADS)
namespace ondrelmoor_dat::c_api {

/// Batches outlive their walk, a few kept for the next one: a walk reads on a thread of its own,
/// and the allocator soon hands such a thread's freed memory back to the system, so each walk
/// would otherwise fault in a megabyte or two of fresh pages for its batches.
class KeptBatches {
public:
    static constexpr std::size_t most = 8;

    [[nodiscard]] static RecordBatch take() {
        const std::lock_guard lock(mutex());
        if (kept().empty()) return {};
        RecordBatch batch = std::move(kept().back());
        kept().pop_back();
        return batch;
    }
    static void give(RecordBatch&& batch) noexcept {
        batch.clear();
        const std::lock_guard lock(mutex());
        if (kept().size() < most && kept().capacity() >= most) kept().push_back(std::move(batch));
    }

private:
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    static std::vector<RecordBatch>& kept() {
        // Room for all of them from the start, so that giving back never allocates.
        static std::vector<RecordBatch> shared = [] {
            std::vector<RecordBatch> room;
            room.reserve(most);
            return room;
        }();
        return shared;
    }
};

}  // namespace ondrelmoor_dat::c_api

/// A walk: its reader thread fills `ready` (at most `batches_ahead` deep) from `spare` buffers,
/// and odat_walk_next hands them out one at a time as `current`, returning the one before to
/// `spare`, so the buffers are allocated once and reused. Everything but the reader itself and
/// what never changes after the start is guarded by `mutex`.
struct odat_walk {
    static constexpr std::size_t batches_ahead = 4;

    std::shared_ptr<odat_archive> archive;
    std::vector<std::uint32_t> ids;
    bool stored = false;
    std::size_t batch_bytes = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ondrelmoor_dat::c_api::RecordBatch> ready;
    std::vector<ondrelmoor_dat::c_api::RecordBatch> spare;
    ondrelmoor_dat::c_api::RecordBatch current;
    bool cancelled = false;
    bool finished = false;
    odat_status end_status = ODAT_OK;
    odat_error end_error{};

    std::thread reader;

    ~odat_walk() {
        {
            const std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
        if (reader.joinable()) reader.join();
        using ondrelmoor_dat::c_api::KeptBatches;
        KeptBatches::give(std::move(current));
        for (auto& batch : ready) KeptBatches::give(std::move(batch));
        for (auto& batch : spare) KeptBatches::give(std::move(batch));
    }
};
#endif
