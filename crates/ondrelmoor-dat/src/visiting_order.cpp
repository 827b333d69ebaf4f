// The order of a visit: which records, and in what order they are read.
#include "visiting_order.hpp"

#include <algorithm>
#include <functional>

namespace ondrelmoor_dat {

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

}  // namespace ondrelmoor_dat
