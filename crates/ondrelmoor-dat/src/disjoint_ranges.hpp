// DisjointRanges: byte ranges of the file claimed by the directory walk, refused when they overlap.
#pragma once

#include <cstdint>
#include <map>
#include <memory_resource>

#include "block_chain.hpp"

namespace ondrelmoor_dat {

// No byte of the file may serve two directory blocks (two nodes, or one node twice). A real
// archive never shares storage between nodes, so no real archive is refused; and with every
// node owning at least 1720 bytes of its own, the walk reads each byte of the file at most once,
// visits at most length / 1720 nodes and indexes at most 61 entries for each, so neither its
// time nor its memory can grow faster than the file, whatever the links say.
class DisjointRanges final : public ChainRangeClaims {
public:
    explicit DisjointRanges(std::pmr::memory_resource* memory) : ranges_(memory) {}

    /// `Corruption` naming `start` when [start, start + length) meets a range claimed before.
    [[nodiscard]] std::expected<void, DatError> claim(std::uint64_t start, std::uint64_t length) override;

private:
    std::pmr::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end; disjoint, and touching ranges merged
    std::pmr::map<std::uint64_t, std::uint64_t>::iterator last_ = ranges_.end();  // the range the last claim made or widened
};

}  // namespace ondrelmoor_dat
