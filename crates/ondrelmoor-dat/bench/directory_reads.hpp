#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ondrelmoor_dat::bench {

struct BlockRead {
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

/// The reads no directory walk can do without, in the walk's order: one pread per block of each
/// node's chain, taking the link word and that block's share of the node together (a walk cannot
/// know the next block before it has the link). A zero link means the rest of the node follows
/// contiguously, which is one read. Planned by walking the tree once, so that replaying the list
/// costs the reads alone, with no parsing or indexing: the floor that `open` is held to.
[[nodiscard]] std::expected<std::vector<BlockRead>, std::string> plan_directory_reads(int fd, std::uint32_t block_size,
                                                                                      std::uint32_t root_offset);

/// pread until `length` bytes are in `out` (false on an error or at the end of the file).
[[nodiscard]] bool read_fully(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length);

}  // namespace ondrelmoor_dat::bench
