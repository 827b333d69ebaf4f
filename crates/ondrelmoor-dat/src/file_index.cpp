// FileIndex: lookups and the sealing step that sorts the walk's entries by id.
#include <algorithm>
#include <iterator>

#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat {

const DatFileEntry* FileIndex::get(std::uint32_t id) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                        [](const value_type& entry, std::uint32_t key) { return entry.first < key; });
    return found != entries_.end() && found->first == id ? &found->second : nullptr;
}

void FileIndex::seal() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // Of each run of equal ids the last one, the entry met last in the walk, is kept.
    auto kept = entries_.begin();
    for (auto at = entries_.begin(); at != entries_.end(); ++at) {
        if (std::next(at) != entries_.end() && std::next(at)->first == at->first) continue;
        *kept++ = *at;
    }
    entries_.erase(kept, entries_.end());
    entries_.shrink_to_fit();
}

}  // namespace ondrelmoor_dat
