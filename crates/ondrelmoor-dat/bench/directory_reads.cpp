/*
 * Walks an on-disk directory tree once and lists the block reads needed to load its nodes.
 * `plan_directory_reads` keeps a stack of node offsets and has `gather_node` follow each node's
 * block chain, which both appends to the plan and returns the assembled node, whose branch words
 * supply the next offsets. File access goes through `read_fully`. Any failure ends the walk with
 * an error text, and the partial plan is dropped.
 */
#include "directory_reads.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

namespace ondrelmoor_dat::bench {

namespace {

// A node is 62 branch words (248 bytes), a 4-byte entry count, and 1464 bytes that hold up to 61
// entries.
constexpr std::size_t node_size = 1716;
constexpr std::size_t link_size = 4;
constexpr std::size_t branch_slots = 62;
constexpr std::uint32_t max_entries = 61;

// Assembles a little-endian word byte by byte, so neither host byte order nor alignment matters:
// 01 02 00 00 gives 513.
std::uint32_t load_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Gathers one node as the walk would, appending each read to `plan`.
std::expected<std::vector<std::uint8_t>, std::string> gather_node(int fd, std::uint32_t block_size,
                                                                   std::uint32_t offset, std::vector<BlockRead>& plan) {
    std::vector<std::uint8_t> node;
    std::vector<std::uint8_t> block;
    std::uint64_t current = offset;
    // Ends only because `block_size` exceeds `link_size`, which the caller checks: each pass then
    // adds at least one byte.
    while (node.size() < node_size) {
        // The link is read alone first because it decides how long the real read is. Only the
        // combined read below enters the plan.
        std::array<std::uint8_t, link_size> link{};
        if (!read_fully(fd, current, link.data(), link.size())) {
            return std::unexpected("cannot read the block at " + std::to_string(current));
        }
        const std::uint32_t next = load_u32(link.data());
        const std::size_t missing = node_size - node.size();
        // With 1024-byte blocks, a chained node takes 1020 bytes and then 696, planned as reads of
        // 1024 and 700. A zero link in the first block gives one read of 1720.
        const std::size_t piece = next == 0 ? missing : std::min(missing, std::size_t{block_size} - link_size);
        block.resize(link_size + piece);
        if (!read_fully(fd, current, block.data(), block.size())) {
            return std::unexpected("cannot read the node block at " + std::to_string(current));
        }
        plan.push_back({current, block.size()});
        node.insert(node.end(), block.begin() + link_size, block.end());
        current = next;
    }
    return node;
}

}  // namespace

bool read_fully(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file. `out` may already be partly filled when this
        // fails.
        if (got <= 0) return false;
        const auto count = static_cast<std::size_t>(got);
        out += count;
        offset += count;
        length -= count;
    }
    return true;
}

std::expected<std::vector<BlockRead>, std::string> plan_directory_reads(int fd, std::uint32_t block_size,
                                                                        std::uint32_t root_offset) {
    if (block_size <= link_size) return std::unexpected(std::string("block size leaves no payload"));
    std::vector<BlockRead> plan;
    std::vector<std::uint32_t> to_visit{root_offset};
    std::unordered_set<std::uint32_t> visited;
    while (!to_visit.empty()) {
        const std::uint32_t offset = to_visit.back();
        to_visit.pop_back();
        // Zero children are never pushed, so this only catches a zero root, which yields an empty
        // plan.
        if (offset == 0) continue;
        // Also stops a cycle in the branches from looping forever.
        if (!visited.insert(offset).second) return std::unexpected("node " + std::to_string(offset) + " reached twice");
        auto node = gather_node(fd, block_size, offset, plan);
        if (!node) return std::unexpected(std::move(node.error()));

        std::array<std::uint32_t, branch_slots> branches{};
        for (std::size_t j = 0; j < branch_slots; ++j) branches[j] = load_u32(node->data() + 4 * j);
        const std::uint32_t entry_count = load_u32(node->data() + 4 * branch_slots);
        if (entry_count > max_entries) return std::unexpected("node " + std::to_string(offset) + " overfull");
        // A zero first branch marks a leaf, whose other slots are ignored.
        if (branches[0] == 0) continue;
        // Last slot first, so that the walk goes depth-first in slot order, as the reader's does.
        for (std::size_t j = std::min<std::size_t>(std::size_t{entry_count} + 1, branch_slots); j-- > 0;) {
            // A node with 2 entries has 3 branches: slots 2, 1, 0 are pushed, and slot 0 is popped
            // first.
            if (branches[j] != 0) to_visit.push_back(branches[j]);
        }
    }
    return plan;
}

}  // namespace ondrelmoor_dat::bench
