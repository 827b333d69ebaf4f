// FileIndex: lookups and the sealing step that sorts the walk's entries by id.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat {

const DatFileEntry* FileIndex::get(std::uint32_t id) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                        [](const value_type& entry, std::uint32_t key) { return entry.first < key; });
    return found != entries_.end() && found->first == id ? &found->second : nullptr;
}

void FileIndex::seal() {
    // Sorting 8-byte keys (id, then place in the walk) moves far less than sorting the entries,
    // and the place settles which of several entries with one id is kept: the one met last.
    std::vector<std::uint64_t> keys(entries_.size());
    for (std::size_t k = 0; k < entries_.size(); ++k) keys[k] = std::uint64_t{entries_[k].first} << 32 | k;
    std::sort(keys.begin(), keys.end());

    std::size_t distinct = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) distinct += k + 1 == keys.size() || (keys[k] >> 32) != (keys[k + 1] >> 32);
    std::vector<value_type> sealed;
    sealed.reserve(distinct);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k + 1 < keys.size() && (keys[k] >> 32) == (keys[k + 1] >> 32)) continue;
        sealed.push_back(entries_[static_cast<std::uint32_t>(keys[k])]);
    }
    entries_ = std::move(sealed);
}

}  // namespace ondrelmoor_dat
