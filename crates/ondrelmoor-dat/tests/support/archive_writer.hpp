// ArchiveWriter: test archives built in memory, block by block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat::testing {

/// A directory node as written: 62 branch slots, the entries, and optionally an entry count that
/// disagrees with the entries actually written (to build damaged nodes).
struct NodeSpec {
    std::array<std::uint32_t, DatDirectoryNode::branch_slots> branches{};
    std::vector<DatFileEntry> entries;
    std::optional<std::uint32_t> entry_count;
};

/// Builds archive images in memory: the header at byte 320, storage blocks appended after it,
/// chains, directory nodes and records. Every offset it hands out is where the reader must look.
class ArchiveWriter {
public:
    static constexpr std::uint32_t first_block = 1024;

    explicit ArchiveWriter(std::uint32_t block_size = 256);

    /// Edited freely before `bytes()`; `block_size` is what chains were laid out with.
    DatHeader& header() { return header_; }

    /// Appends `data` as a chain of adjacent blocks; returns the offset of its first block.
    std::uint32_t add_chain(std::span<const std::uint8_t> data);
    /// Appends `data` as a chain whose blocks lie in reverse file order, with a foreign block
    /// between each two, so that no two consecutive blocks are adjacent.
    std::uint32_t add_fragmented_chain(std::span<const std::uint8_t> data);
    /// One block whose link word and payload are given as they are.
    std::uint32_t add_block(std::uint32_t link, std::span<const std::uint8_t> payload);

    std::uint32_t add_node(const NodeSpec& node);

    /// Stores a record and returns its directory entry (not yet in any node). A compressed
    /// record is stored in the compressed form and flagged with bit 0.
    DatFileEntry add_record(std::uint32_t id, std::span<const std::uint8_t> data, bool compressed = false);

    /// Writes a directory tree holding `entries` (at most 61 a node, children only below full
    /// nodes) and sets the header's `root_offset` to it.
    std::uint32_t add_directory(std::span<const DatFileEntry> entries);

    /// Writes a directory tree as the client's own archives lay theirs out: a search tree by id
    /// (`entries` sorted by id), each node's entries separating its children's. A node takes as
    /// few children as keep each one's share within a node where it can, and the children share
    /// the rest evenly. Sets the header's `root_offset` to it.
    std::uint32_t add_search_tree(std::span<const DatFileEntry> entries);

    void patch_u32(std::uint32_t at, std::uint32_t value);
    [[nodiscard]] std::uint32_t end() const { return static_cast<std::uint32_t>(image_.size()); }

    [[nodiscard]] std::vector<std::uint8_t> bytes() const;

private:
    std::uint32_t allocate_block();
    [[nodiscard]] std::size_t blocks_for(std::size_t size) const;
    void fill_chain(std::span<const std::uint32_t> offsets, std::span<const std::uint8_t> data);

    DatHeader header_;
    std::vector<std::uint8_t> image_;
};

/// 1716 node bytes, as the reader expects them.
std::vector<std::uint8_t> encode_node(const NodeSpec& node);
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace ondrelmoor_dat::testing
