// The directory's shape, from a second walk over the nodes that opening has already checked.
#include "directory_shape.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ondrelmoor_apps {

using ondrelmoor_dat::DatDirectoryNode;

namespace {

// Reads the little-endian word at a word index, not a byte offset: bytes 78 56 34 12 (hex) give
// 0x12345678. The caller must make sure that index * 4 + 3 is within the vector, since nothing
// here checks it.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    const std::size_t at = index * 4;
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// Walks depth first with its own stack of offset and level, so a deep directory uses no call
// stack. A failed read gives the error and drops the counts so far.
std::expected<DirectoryShape, ondrelmoor_dat::DatError> directory_shape(const ondrelmoor_dat::DatDatabase& archive) {
    DirectoryShape shape;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> to_visit{{archive.header().root_offset, 1}};
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint8_t> node;
    while (!to_visit.empty()) {
        const auto [offset, depth] = to_visit.back();
        to_visit.pop_back();
        // Marking an offset on its first visit counts a node once and ends the walk even on a
        // loop.
        if (offset == 0 || !visited.insert(offset).second) continue;
        if (auto read = archive.read_file_data_into(offset, DatDirectoryNode::encoded_size, node); !read) {
            return std::unexpected(std::move(read.error()));
        }
        ++shape.nodes;
        shape.depth = std::max(shape.depth, depth);
        if (word_at(node, 0) == 0) continue;  // a leaf
        // A count of 3 follows slots 0 to 3; the cap keeps a larger count from reading past the
        // branch words.
        const std::size_t followed = std::min<std::size_t>(std::size_t{word_at(node, DatDirectoryNode::branch_slots)} + 1,
                                                           DatDirectoryNode::branch_slots);
        for (std::size_t slot = 0; slot < followed; ++slot) {
            if (const std::uint32_t child = word_at(node, slot); child != 0) to_visit.emplace_back(child, depth + 1);
        }
    }
    return shape;
}

}  // namespace ondrelmoor_apps
