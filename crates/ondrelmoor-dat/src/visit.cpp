// DatDatabase::visit_records: every record (or a chosen few) in file order, through a window.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

#include "block_chain.hpp"
#include "stored_bytes.hpp"
#include "little_endian.hpp"
#include "no_throw.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "warm_memory.hpp"

namespace ondrelmoor_dat {

namespace {


// A record to visit: where its chain starts, and where its entry is in the index. Eight bytes,
// not sixteen with a pointer: a visit of the whole archive sorts one of these for every record,
// and on a fresh array every page is a fault.
struct Placed {
    std::uint32_t offset;
    std::uint32_t position;
};

// The records of one visit, in storage taken from the warm pool: a visit on a thread of its own
// (the C ABI's walk, each of check's threads) would otherwise fault in fresh pages for them.
class PlacedList {
public:
    // Room for `count` records; push_back never goes past it.
    void reserve(std::size_t count) {
        if (count == 0) return;
        storage_.ensure(count * sizeof(Placed));
        spare_.ensure(count * sizeof(Placed));
    }
    void push_back(Placed placed) { data()[size_++] = placed; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] std::span<Placed> items() const { return {data(), size_}; }

    // A stable radix sort on the offset alone: records that start at one offset keep the order
    // they came in. Sorting the keys where they lie beats comparing through pointers into the index.
    void sort_by_offset() {
        constexpr unsigned digit_bits = 11;
        constexpr std::size_t buckets = std::size_t{1} << digit_bits;
        Placed* from = data();
        Placed* to = reinterpret_cast<Placed*>(spare_.data());
        bool swapped = false;
        for (unsigned shift = 0; shift < 32; shift += digit_bits) {
            std::array<std::size_t, buckets> starts{};
            for (std::size_t k = 0; k < size_; ++k) ++starts[(from[k].offset >> shift) & (buckets - 1)];
            if (std::ranges::find(starts, size_) != starts.end()) continue;  // one digit for all: no move
            std::size_t total = 0;
            for (std::size_t& start : starts) total += std::exchange(start, total);
            for (std::size_t k = 0; k < size_; ++k) to[starts[(from[k].offset >> shift) & (buckets - 1)]++] = from[k];
            std::swap(from, to);
            swapped = !swapped;
        }
        if (swapped) std::swap(storage_, spare_);
    }

private:
    [[nodiscard]] Placed* data() const { return reinterpret_cast<Placed*>(storage_.data()); }

    WarmBytes storage_;
    WarmBytes spare_;
    std::size_t size_ = 0;
};

// The records to visit, in the order of their first blocks (then by id, for equal offsets), and
// the ids asked for that the directory does not hold, in ascending order.
PlacedList visiting_order(const FileIndex& index, std::span<const std::uint32_t> ids,
                          std::vector<std::uint32_t>& missing) {
    PlacedList order;
    const auto place = [&](FileIndex::const_iterator at) {
        order.push_back({at->second.offset, static_cast<std::uint32_t>(at - index.begin())});
    };
    if (ids.empty()) {
        order.reserve(index.size());
        for (auto at = index.begin(); at != index.end(); ++at) place(at);
    } else {
        // In id order, as the index holds them; an id asked for twice is still one record. Lists
        // already in strictly ascending order (a share of the index, as the tool's threads ask
        // for) are used as they are: a copy of 50k ids is 50 fresh pages to fault in.
        std::vector<std::uint32_t> sorted;
        std::span<const std::uint32_t> wanted = ids;
        if (std::ranges::adjacent_find(ids, std::greater_equal{}) != ids.end()) {
            sorted.assign(ids.begin(), ids.end());
            std::ranges::sort(sorted);
            sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
            wanted = sorted;
        }
        order.reserve(std::min(wanted.size(), index.size()));
        // Many ids are found by walking the index alongside them; a few, by a search each.
        const bool walk = wanted.size() * 16 >= index.size();
        const auto below = [](const FileIndex::value_type& entry, std::uint32_t key) { return entry.first < key; };
        auto at = index.begin();
        for (const std::uint32_t id : wanted) {
            if (walk) {
                while (at != index.end() && at->first < id) ++at;
            } else {
                at = std::lower_bound(at, index.end(), id, below);
            }
            if (at != index.end() && at->first == id) {
                place(at);
            } else {
                missing.push_back(id);
            }
        }
    }
    order.sort_by_offset();
    return order;
}

constexpr std::size_t prefetch_distance = 8;

inline void prefetch(const void* at) {
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    static_cast<void>(at);
#endif
}

// The records `options` asks for, in file order: `missing(id)` for each id the directory lacks,
// then `record(entry, reader)` for each record; either returning false stops the visit.
template <typename Missing, typename Record>
void visit_in_file_order(const DatDatabase& archive, const ByteSource& source, const VisitOptions& options,
                         Missing&& missing, Record&& record) {
    std::vector<std::uint32_t> absent;
    const FileIndex& index = archive.file_index();
    const PlacedList listed = visiting_order(index, options.ids, absent);
    const std::span<const Placed> order = listed.items();
    for (const std::uint32_t id : absent) {
        if (!missing(id)) return;
    }
    StoredBytes reader(source, archive.header().block_size, archive.file_length());
    const auto first = index.begin();
    const std::span<const std::uint8_t> memory = source.contiguous();
    for (std::size_t k = 0; k < order.size(); ++k) {
        // File order is not id order: each entry is a miss in the index, and in a mapping each
        // record's first block one more, unless the cache has them from before. Asked for a few
        // records ahead, they arrive while the records between are handed over.
        if (k + prefetch_distance < order.size()) {
            const Placed& ahead = order[k + prefetch_distance];
            prefetch(&first[static_cast<std::ptrdiff_t>(ahead.position)].second);
            if (ahead.offset < memory.size()) prefetch(memory.data() + ahead.offset);
        }
        const DatFileEntry& entry = first[static_cast<std::ptrdiff_t>(order[k].position)].second;
        if (!record(entry, reader)) return;
    }
}

DatFileEntry absent_entry(std::uint32_t id) {
    DatFileEntry absent;
    absent.id = id;
    return absent;
}

}  // namespace

std::expected<void, DatError> DatDatabase::visit_records(const RecordVisitor& visitor,
                                                         const VisitOptions& options) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        std::vector<std::uint8_t> decoded;
        visit_in_file_order(
            *this, *source_, options,
            [&](std::uint32_t id) { return visitor(absent_entry(id), std::unexpected(DatError::NotFound{id})); },
            [&](const DatFileEntry& entry, StoredBytes& reader) {
                const std::expected<std::span<const std::uint8_t>, DatError> bytes = reader.read(entry);
                if (bytes && entry.is_compressed() && !options.stored) {
                    static_cast<void>(decompress_lrs_checked(*bytes, decoded));  // the bytes get_file gives
                    return visitor(entry, std::span<const std::uint8_t>(decoded));
                }
                return visitor(entry, bytes);
            });
        return {};
    });
}

std::expected<void, DatError> DatDatabase::visit_record_pieces(const RecordPiecesVisitor& visitor,
                                                               const VisitOptions& options) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        std::vector<std::uint8_t> scratch;
        std::vector<std::uint8_t> decoded;
        std::array<std::span<const std::uint8_t>, 1> one_piece;
        visit_in_file_order(
            *this, *source_, options,
            [&](std::uint32_t id) { return visitor(absent_entry(id), std::unexpected(DatError::NotFound{id})); },
            [&](const DatFileEntry& entry, StoredBytes& reader) {
                const std::expected<RecordPieces, DatError> pieces = reader.read_pieces(entry);
                if (pieces && entry.is_compressed() && !options.stored) {
                    static_cast<void>(decompress_lrs_checked(pieces->contiguous(scratch), decoded));
                    one_piece[0] = decoded;
                    return visitor(entry, RecordPieces(std::span(one_piece).first(decoded.empty() ? 0 : 1),
                                                       decoded.size()));
                }
                return visitor(entry, pieces);
            });
        return {};
    });
}

}  // namespace ondrelmoor_dat
