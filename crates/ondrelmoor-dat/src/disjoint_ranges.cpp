// DisjointRanges: the overlap test and the merging of ranges that touch.
#include "disjoint_ranges.hpp"

#include <iterator>
#include <string>

namespace ondrelmoor_dat {

std::expected<void, DatError> DisjointRanges::claim(std::uint64_t start, std::uint64_t length) {
    const std::uint64_t end = start + length;
    // A walk claims near its last claim (a node's next block, the next sibling laid out beside
    // it): the ranges around the last one are tried before a search of the whole map.
    auto after = ranges_.end();
    if (last_ != ranges_.end() && last_->first < start) {
        after = std::next(last_);
        if (after != ranges_.end() && after->first < start) after = ranges_.lower_bound(start);
    } else {
        after = ranges_.lower_bound(start);  // the first range starting at or after `start`
    }
    const bool meets_after = after != ranges_.end() && after->first < end;
    const bool meets_before = after != ranges_.begin() && std::prev(after)->second > start;
    if (meets_after || meets_before) {
        return std::unexpected(DatError(DatError::Corruption{
            "the directory block at offset " + std::to_string(start) + " uses bytes that another directory block uses"}));
    }
    // A chain usually goes on next door: widening a neighbour keeps the map small.
    std::uint64_t merged_end = end;
    if (after != ranges_.end() && after->first == end) {
        merged_end = after->second;
        after = ranges_.erase(after);
    }
    if (after != ranges_.begin() && std::prev(after)->second == start) {
        last_ = std::prev(after);
        last_->second = merged_end;
    } else {
        last_ = ranges_.emplace_hint(after, start, merged_end);
    }
    return {};
}

}  // namespace ondrelmoor_dat
