// FileIndex: its storage, appending during the walk, sealing (a radix sort by id, in place), and
// lookups.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "huge_pages.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "warm_memory.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr unsigned digit_bits = 11;  // three passes cover 32-bit ids; 2048 counters stay in cache
constexpr std::size_t digits = std::size_t{1} << digit_bits;

}  // namespace

void FileIndex::ReleaseBlock::operator()(std::byte* block) const noexcept {
    if (warm) {
        give_back_warm_block(reinterpret_cast<std::uint8_t*>(block), size);
    } else {
        ::operator delete(block, size);
    }
}

void FileIndex::add_chunk() {
    static_assert(chunk_bytes % alignof(value_type) == 0 && huge_page_size >= chunk_bytes);
    if (spare_chunks_ == 0) {
        // Past the first chunks, blocks of a huge page from the warm pool: an archive opened again
        // after another was closed takes its blocks already faulted in.
        std::unique_ptr<std::byte[], ReleaseBlock> block;
        if (chunks_.size() >= small_chunks && huge_pages_advisable()) {
            std::size_t size = 0;
            block = {reinterpret_cast<std::byte*>(take_warm_block(huge_page_size, size)), ReleaseBlock{size, true}};
        } else {
            block = {static_cast<std::byte*>(::operator new(chunk_bytes)), ReleaseBlock{chunk_bytes, false}};
            // A directory that filled its first chunk will most likely fill the next: its pages
            // are faulted in at once. The first is left to fault page by page, for small archives.
            if (!chunks_.empty()) populate(block.get(), chunk_bytes);
        }
        blocks_.push_back(std::move(block));
        spare_chunks_ = blocks_.back().get_deleter().size / chunk_bytes;
    }
    const auto& last = blocks_.back();
    const std::size_t used = last.get_deleter().size / chunk_bytes - spare_chunks_;
    chunks_.push_back(reinterpret_cast<value_type*>(last.get() + used * chunk_bytes));
    --spare_chunks_;
}

void FileIndex::append(const DatFileEntry& entry) {
    if (size_ == chunks_.size() * chunk_size) add_chunk();
    ::new (static_cast<void*>(&at(size_))) value_type(entry.id, entry);
    ++size_;
}

// Sorting the positions (4 bytes each, in walk order) by id with a stable radix sort keeps, within
// one id, the walk's order, and costs the same per entry at ten thousand entries as at a million. The
// entries are then moved into that order in place, cycle by cycle, so that sealing needs only
// three arrays of 4 bytes an entry beside the index.
bool FileIndex::strictly_ascending() const {
    for (std::size_t k = 1; k < size_; ++k) {
        if (at(k - 1).first >= at(k).first) return false;
    }
    return true;
}

void FileIndex::seal(std::vector<std::uint32_t> walk_order) {
    const std::size_t n = size_;
    std::vector<std::uint32_t> order = std::move(walk_order);
    {
        // The ids side by side: the passes look them up in walk order, and 4-byte ids stay in
        // cache where 28-byte entries would not.
        std::vector<std::uint32_t> ids(n);
        for (std::size_t k = 0; k < n; ++k) ids[k] = at(k).first;
        std::vector<std::uint32_t> spare(n);
        std::array<std::size_t, digits> start{};
        for (unsigned shift = 0; shift < 32; shift += digit_bits) {
            start.fill(0);
            for (const std::uint32_t k : order) ++start[(ids[k] >> shift) & (digits - 1)];
            std::size_t sum = 0;
            for (auto& count : start) sum += std::exchange(count, sum);
            for (const std::uint32_t k : order) spare[start[(ids[k] >> shift) & (digits - 1)]++] = k;
            order.swap(spare);
        }
    }

    // Position i takes the entry now at order[i]: follow each cycle once.
    constexpr std::uint32_t placed = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        if (order[i] == placed) continue;
        const value_type first = at(i);
        std::size_t j = i;
        while (true) {
            const std::size_t from = std::exchange(order[j], placed);
            if (from == i) {
                at(j) = first;
                break;
            }
            at(j) = at(from);
            j = from;
        }
    }

    // Of each run of equal ids the last one, the entry met last in the walk, is kept.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k + 1 < n && at(k + 1).first == at(k).first) continue;
        if (kept != k) at(kept) = at(k);
        ++kept;
    }
    size_ = kept;
    const std::size_t needed = (kept + chunk_size - 1) / chunk_size;
    chunks_.resize(needed);
    chunks_.shrink_to_fit();
    // Blocks that hold no kept chunk go back.
    std::size_t held = 0;
    std::size_t blocks = 0;
    while (held < needed) held += blocks_[blocks++].get_deleter().size / chunk_bytes;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(blocks), blocks_.end());
    spare_chunks_ = held - needed;
}

const DatFileEntry* FileIndex::get(std::uint32_t id) const {
    const auto found = std::lower_bound(begin(), end(), id, [](const value_type& entry, std::uint32_t key) { return entry.first < key; });
    return found != end() && found->first == id ? &found->second : nullptr;
}

}  // namespace ondrelmoor_dat
