// ArchiveWriter: test archives built in memory, block by block.
#include "support/archive_writer.hpp"

#include <algorithm>

#include "support/lzss_compressor.hpp"

namespace ondrelmoor_dat::testing {

namespace {

// Builds an archive image as one growing byte vector, with the header kept apart until bytes()
// merges it in. Data passes through blocks_for, allocate_block and fill_chain, which cut it into
// blocks that each start with a 4-byte link to the next. Nodes are chains too and hold the offsets
// of their children, so both tree builders write children before the parent. Blocks start at byte
// 1024, which leaves offset 0 free to mean the end of a chain.
constexpr std::uint32_t link_size = 4;
constexpr std::size_t max_entries = DatDirectoryNode::max_entries;

void put_u32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

}  // namespace

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> encode_node(const NodeSpec& node) {
    std::vector<std::uint8_t> out;
    out.reserve(DatDirectoryNode::encoded_size);
    for (std::uint32_t branch : node.branches) append_u32(out, branch);
    append_u32(out, node.entry_count.value_or(static_cast<std::uint32_t>(node.entries.size())));
    for (const DatFileEntry& e : node.entries) {
        for (std::uint32_t field : {e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version}) {
            append_u32(out, field);
        }
    }
    // Zero padding fills the unused entry slots: 62 branches, one count and 61 entries of 24 bytes
    // make 248 + 4 + 1464 = 1716 bytes. The max keeps a node given more than 61 entries from being
    // cut short.
    out.resize(std::max<std::size_t>(out.size(), DatDirectoryNode::encoded_size));
    return out;
}

ArchiveWriter::ArchiveWriter(std::uint32_t block_size) : image_(first_block) {
    header_.magic = 0x5442;
    header_.block_size = block_size;
    header_.engine_version = 1;
    header_.game_version = 1;
}

std::uint32_t ArchiveWriter::allocate_block() {
    const auto at = static_cast<std::uint32_t>(image_.size());
    image_.resize(image_.size() + std::max(header_.block_size, link_size));
    return at;
}

std::uint32_t ArchiveWriter::add_block(std::uint32_t link, std::span<const std::uint8_t> payload) {
    const std::uint32_t at = allocate_block();
    // A payload longer than the block extends the image, so the next block starts after it instead
    // of overlapping it.
    image_.resize(std::max<std::size_t>(image_.size(), at + link_size + payload.size()));
    put_u32(image_, at, link);
    std::copy(payload.begin(), payload.end(), image_.begin() + at + link_size);
    return at;
}

std::size_t ArchiveWriter::blocks_for(std::size_t size) const {
    // Needs a block size above 4, since the payload is a divisor. With 256-byte blocks it is 252,
    // so 253 bytes take (253 + 251) / 252 = 2 blocks; empty data still takes one, which gives the
    // chain an offset.
    const std::uint32_t payload = header_.block_size - link_size;
    return std::max<std::size_t>(1, (size + payload - 1) / payload);
}

void ArchiveWriter::fill_chain(std::span<const std::uint32_t> offsets, std::span<const std::uint8_t> data) {
    const std::size_t payload = header_.block_size - link_size;
    for (std::size_t b = 0; b < offsets.size(); ++b) {
        put_u32(image_, offsets[b], b + 1 < offsets.size() ? offsets[b + 1] : 0);
        const std::size_t from = std::min(data.size(), b * payload);
        const auto piece = data.subspan(from, std::min(payload, data.size() - from));
        std::copy(piece.begin(), piece.end(), image_.begin() + offsets[b] + link_size);
    }
}

std::uint32_t ArchiveWriter::add_chain(std::span<const std::uint8_t> data) {
    std::vector<std::uint32_t> offsets(blocks_for(data.size()));
    for (auto& offset : offsets) offset = allocate_block();
    fill_chain(offsets, data);
    return offsets.front();
}

std::uint32_t ArchiveWriter::add_fragmented_chain(std::span<const std::uint8_t> data) {
    std::vector<std::uint32_t> offsets(blocks_for(data.size()));
    // Allocating from the last block to the first reverses the file order: a chain of three
    // 256-byte blocks begun at 1024 gets offsets 2048, 1536, 1024, with foreign blocks at 1280,
    // 1792 and 2304.
    for (auto block = offsets.rbegin(); block != offsets.rend(); ++block) {
        *block = allocate_block();
        allocate_block();  // a foreign block, never part of this chain
    }
    fill_chain(offsets, data);
    return offsets.front();
}

std::uint32_t ArchiveWriter::add_node(const NodeSpec& node) { return add_chain(encode_node(node)); }

DatFileEntry ArchiveWriter::add_record(std::uint32_t id, std::span<const std::uint8_t> data, bool compressed) {
    DatFileEntry entry;
    entry.id = id;
    if (compressed) {
        const std::vector<std::uint8_t> stored = compress_lrs(data);
        entry.bit_flags = DatFileEntry::compressed_flag;
        entry.offset = add_chain(stored);
        // The size counts the stored bytes, including the compressor's 4-byte length, not the
        // length of the original data.
        entry.size = static_cast<std::uint32_t>(stored.size());
    } else {
        entry.offset = add_chain(data);
        entry.size = static_cast<std::uint32_t>(data.size());
    }
    return entry;
}

std::uint32_t ArchiveWriter::add_directory(std::span<const DatFileEntry> entries) {
    // A node holds up to 61 entries; the rest is shared out between at most 62 subtrees.
    NodeSpec node;
    const std::size_t own = std::min(entries.size(), max_entries);
    node.entries.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(own));
    const auto rest = entries.subspan(own);
    if (!rest.empty()) {
        // For 200 entries, 61 stay here and 139 remain: (139 + 60) / 61 = 3 children, taking 47,
        // 47 and 45. Past 62 * 61 = 3782 remaining entries the count is capped and children grow
        // subtrees of their own.
        const std::size_t children = std::min<std::size_t>(DatDirectoryNode::branch_slots, (rest.size() + max_entries - 1) / max_entries);
        const std::size_t per_child = (rest.size() + children - 1) / children;
        for (std::size_t c = 0; c < children; ++c) {
            const std::size_t from = std::min(rest.size(), c * per_child);
            const auto part = rest.subspan(from, std::min(per_child, rest.size() - from));
            if (!part.empty()) node.branches[c] = add_directory(part);
        }
    }
    const std::uint32_t at = add_node(node);
    // Recursive calls set this too; the outermost call gets here last, so its node ends up as the
    // root.
    header_.root_offset = at;
    return at;
}

std::uint32_t ArchiveWriter::add_search_tree(std::span<const DatFileEntry> entries) {
    NodeSpec node;
    if (entries.size() <= max_entries) {
        node.entries.assign(entries.begin(), entries.end());
    } else {
        // k children and k - 1 separators; the children share the rest as evenly as they can.
        const std::size_t slots = DatDirectoryNode::branch_slots;
        // With 61 entries a child, k children and k - 1 separators hold 62k - 1 entries, so this
        // is the smallest k that fits in one level, capped at 62. For 200 entries k is 4: three
        // separators leave 197, split 50, 49, 49, 49.
        const std::size_t children = std::min(slots, (entries.size() + slots) / slots);
        const std::size_t in_children = entries.size() - (children - 1);
        std::size_t from = 0;
        for (std::size_t c = 0; c < children; ++c) {
            const std::size_t count = in_children / children + (c < in_children % children ? 1 : 0);
            node.branches[c] = add_search_tree(entries.subspan(from, count));
            from += count;
            if (c + 1 < children) node.entries.push_back(entries[from++]);
        }
    }
    const std::uint32_t at = add_node(node);
    header_.root_offset = at;
    return at;
}

// A patch inside the header does not last, because bytes() writes the header fields over it;
// change those through header().
void ArchiveWriter::patch_u32(std::uint32_t at, std::uint32_t value) {
    image_.resize(std::max<std::size_t>(image_.size(), at + 4));
    put_u32(image_, at, value);
}

std::vector<std::uint8_t> ArchiveWriter::bytes() const {
    std::vector<std::uint8_t> out = image_;
    std::size_t at = DatHeader::file_offset;
    const DatHeader& h = header_;
    for (std::uint32_t field : {h.magic, h.block_size, h.file_size, h.dataset, h.subset, h.free_head, h.free_tail,
                                h.free_count, h.root_offset, h.new_lru, h.old_lru, h.use_lru, h.master_map_id,
                                h.engine_version, h.game_version}) {
        put_u32(out, at, field);
        at += 4;
    }
    std::copy(h.version_string.begin(), h.version_string.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    put_u32(out, at + 16, h.version_minor);
    // The file size is the third header word, hence the offset of 8. A nonzero value set by the
    // caller is kept, even when it differs from the image size.
    if (h.file_size == 0) put_u32(out, DatHeader::file_offset + 8, static_cast<std::uint32_t>(out.size()));
    return out;
}

}  // namespace ondrelmoor_dat::testing
