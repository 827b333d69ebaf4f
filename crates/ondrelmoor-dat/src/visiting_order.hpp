// The order of a visit: the records asked for, sorted by where their chains start.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ondrelmoor_dat/lib.hpp"
#include "prefetch.hpp"
#include "warm_memory.hpp"

namespace ondrelmoor_dat {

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
        // Arrays a little smaller than a huge-page block (a thread's share of a large archive)
        // are rounded up to one rather than faulted in page by page.
        const std::size_t bytes = huge_once_past(count * sizeof(Placed), std::size_t{256} << 10);
        storage_.ensure(bytes);
        spare_.ensure(bytes);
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
                          std::vector<std::uint32_t>& missing);

constexpr std::size_t prefetch_distance = 8;

// File order is not id order: each entry is a miss in the index, and each block of a record one
// more, unless the cache has them from before. Asked for a few records ahead of the k-th, they
// arrive while the records between are handed over. A record's blocks are taken to run up to
// where the next record starts, as most chains do.
template <typename Reader>
void prefetch_ahead(const FileIndex& index, std::span<const Placed> order, std::size_t k, Reader& reader) {
    if (k + prefetch_distance >= order.size()) return;
    const Placed& ahead = order[k + prefetch_distance];
    prefetch(&index.begin()[static_cast<std::ptrdiff_t>(ahead.position)].second);
    const std::uint64_t next = k + prefetch_distance + 1 < order.size() ? order[k + prefetch_distance + 1].offset : ahead.offset + 1;
    reader.prefetch_blocks(ahead.offset, next - ahead.offset);
}

}  // namespace ondrelmoor_dat
