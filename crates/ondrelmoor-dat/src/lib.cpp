// Opening an archive: its header, the directory walk into the file index; and retrieving records.
#include "ondrelmoor_dat/lib.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>

#include "block_chain.hpp"
#include "disjoint_ranges.hpp"
#include "field_reader.hpp"
#include "header.hpp"
#include "lrs_decode.hpp"
#include "no_throw.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "source/file_source.hpp"
#include "source/mapped_source.hpp"
#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::uint32_t node_size = DatDirectoryNode::encoded_size;
constexpr std::size_t branch_slots = DatDirectoryNode::branch_slots;

// Each field is read on a line of its own: the line is what a failed read's context points at.
DatHeader read_header_fields(FieldReader& r) {
    DatHeader h;
    h.magic = r.u32("magic", "DatHeader");
    h.block_size = r.u32("block_size", "DatHeader");
    h.file_size = r.u32("file_size", "DatHeader");
    h.dataset = r.u32("dataset", "DatHeader");
    h.subset = r.u32("subset", "DatHeader");
    h.free_head = r.u32("free_head", "DatHeader");
    h.free_tail = r.u32("free_tail", "DatHeader");
    h.free_count = r.u32("free_count", "DatHeader");
    h.root_offset = r.u32("root_offset", "DatHeader");
    h.new_lru = r.u32("new_lru", "DatHeader");
    h.old_lru = r.u32("old_lru", "DatHeader");
    h.use_lru = r.u32("use_lru", "DatHeader");
    h.master_map_id = r.u32("master_map_id", "DatHeader");
    h.engine_version = r.u32("engine_version", "DatHeader");
    h.game_version = r.u32("game_version", "DatHeader");
    h.version_string = r.bytes<16>("version_string", "DatHeader");
    h.version_minor = r.u32("version_minor", "DatHeader");
    return h;
}

DatFileEntry read_entry_fields(FieldReader& r) {
    DatFileEntry e;
    e.bit_flags = r.u32("bit_flags", "DatFileEntry");
    e.id = r.u32("id", "DatFileEntry");
    e.offset = r.u32("offset", "DatFileEntry");
    e.size = r.u32("size", "DatFileEntry");
    e.timestamp = r.u32("timestamp", "DatFileEntry");
    e.version = r.u32("version", "DatFileEntry");
    return e;
}

}  // namespace

std::expected<DatHeader, DatError> read_header(const ByteSource& source) {
    std::array<std::uint8_t, DatHeader::encoded_size> raw{};
    const std::array<std::span<std::uint8_t>, 1> parts{raw};
    auto got = source.read_at(DatHeader::file_offset, parts);
    // A failed read leaves the header's first field to fail with the system's error.
    FieldReader r(std::span<const std::uint8_t>(raw).first(got ? *got : 0),
                  got ? std::nullopt : std::optional<IoError>(std::move(got.error())));
    DatHeader header = read_header_fields(r);
    if (auto error = r.take_error()) return std::unexpected(std::move(*error));
    return header;
}

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path, const OpenOptions& options) {
    return without_exceptions([&]() -> std::expected<DatDatabase, DatError> {
        auto file = FileDescriptor::open_read_only(path);
        if (!file) return std::unexpected(DatError::PathError{path, std::move(file.error())});
        // Something that opens but cannot be positioned (a pipe) fails here, before any read.
        if (auto seek = file->seek_to(DatHeader::file_offset); !seek) return std::unexpected(std::move(seek.error()));
        if (auto at = file->position(); !at) return std::unexpected(BinReadError(std::move(at.error())));
        auto length = file->length();
        if (!length) return std::unexpected(std::move(length.error()));
        if (!options.map) return open_source(std::make_unique<FileSource>(std::move(*file), *length));
        auto mapped = MappedSource::map(*file, *length);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        return open_source(std::move(*mapped));
    });
}

std::expected<DatDatabase, DatError> DatDatabase::open_memory(std::span<const std::uint8_t> bytes) {
    return without_exceptions([&] { return open_source(std::make_unique<MemorySource>(bytes)); });
}

std::expected<DatDatabase, DatError> DatDatabase::open_source(std::unique_ptr<const ByteSource> source) {
    return without_exceptions([&]() -> std::expected<DatDatabase, DatError> {
        if (!source) return moved_from();
        auto header = read_header(*source);
        if (!header) return std::unexpected(std::move(header.error()));
        DatDatabase db(*header, std::move(source));
        if (auto walked = db.read_directory(); !walked) return std::unexpected(std::move(walked.error()));
        return db;
    });
}

DatDatabase::DatDatabase(DatHeader header, std::unique_ptr<const ByteSource> source)
    : header_(header), source_(std::move(source)), file_length_(source_->length()) {}

namespace {

// A node on the walk's current path. Its entries wait in `pending` until the subtrees before
// them are walked, in the order child 0, entry 0, child 1, entry 1, ..., child n: a search
// tree's entries then reach the index in ascending id order, and no sort is needed.
struct NodeOnPath {
    std::array<std::uint32_t, branch_slots> children{};
    std::uint32_t child_count = 0;
    std::uint32_t entry_count = 0;
    std::size_t first_pending = 0;
    std::uint32_t first_rank = 0;  // the walk-order position of its first entry
    std::uint32_t step = 0;        // next: child `step / 2` when even, entry `step / 2` when odd
};

// Index positions from `position` on (up to the next run) hold the entries whose walk-order
// positions run from `rank` on.
struct RankRun {
    std::uint32_t position;
    std::uint32_t rank;
};

}  // namespace

// Nodes are read depth-first in walk order (a node, then each child's whole subtree in slot
// order), on an explicit path so that no input can overflow the call stack.
std::expected<void, DatError> DatDatabase::read_directory() {
    // The claimed ranges come from one arena that goes with the walk: a heap allocation for each
    // range took about a fifth of an open of ten thousand entries.
    std::array<std::byte, 16384> first_bookkeeping;
    std::pmr::monotonic_buffer_resource bookkeeping(first_bookkeeping.data(), first_bookkeeping.size());
    std::vector<std::uint32_t> entered_offsets;  // each node's offset, to name a node reached twice
    DisjointRanges used(&bookkeeping);  // see there for why the walk refuses shared bytes
    std::array<std::uint8_t, node_size> node{};
    std::vector<NodeOnPath> path;
    std::vector<DatFileEntry> pending;
    std::vector<RankRun> runs;
    std::uint32_t entries_read = 0;  // at most 61 for each 1720 bytes of a file of 32-bit offsets

    // One peek for the whole walk: nodes that lie together are then read a stretch at a time
    // instead of a read each, and scattered nodes still cost one read each.
    SourceChains nodes(*source_, header_.block_size);
    nodes.read_more_when_near(std::size_t{64} << 10);

    const auto enter = [&](std::uint32_t offset) -> std::expected<void, DatError> {
        if (auto read = nodes.gather(offset, node, &used); !read) {
            // A node reached again fails the byte-level rule on its own first block. Said apart,
            // since it is the usual way a tree goes wrong; the search runs once, on the way out.
            if (std::ranges::find(entered_offsets, offset) != entered_offsets.end()) {
                return std::unexpected(DatError::Corruption{"directory node at offset " + std::to_string(offset) +
                                                            " is reached a second time"});
            }
            return read;
        }
        entered_offsets.push_back(offset);

        FieldReader r(node);
        NodeOnPath on_path;
        for (auto& slot : on_path.children) slot = r.u32();
        const std::uint32_t entry_count = r.u32();
        on_path.first_pending = pending.size();
        // A count above 61 runs out of node bytes at entry 62, which ends the loop with the error.
        for (std::uint32_t k = 0; k < entry_count; ++k) {
            DatFileEntry entry = read_entry_fields(r);
            if (auto error = r.take_error()) return std::unexpected(std::move(*error));
            pending.push_back(entry);
        }
        on_path.entry_count = entry_count;
        on_path.first_rank = entries_read;
        entries_read += entry_count;
        // A leaf, whatever its other slots hold, when the first is empty.
        on_path.child_count = on_path.children[0] == 0 ? 0 : std::min<std::uint32_t>(entry_count + 1, branch_slots);
        path.push_back(on_path);
        ++directory_shape_.nodes;
        directory_shape_.depth = std::max(directory_shape_.depth, static_cast<std::uint32_t>(path.size()));
        return {};
    };

    if (header_.root_offset != 0) {
        if (auto entered = enter(header_.root_offset); !entered) return entered;
    }
    while (!path.empty()) {
        NodeOnPath& top = path.back();
        const std::uint32_t j = top.step / 2;
        if (j >= top.child_count && j >= top.entry_count) {
            pending.resize(top.first_pending);
            path.pop_back();
            continue;
        }
        const bool child_next = top.step % 2 == 0;
        ++top.step;
        if (child_next) {
            const std::uint32_t child = j < top.child_count ? top.children[j] : 0;
            if (child != 0) {
                if (auto entered = enter(child); !entered) return entered;  // `top` is stale from here
            }
        } else if (j < top.entry_count) {
            const auto position = static_cast<std::uint32_t>(file_index_.size());
            const std::uint32_t rank = top.first_rank + j;
            if (runs.empty() || rank - runs.back().rank != position - runs.back().position) runs.push_back({position, rank});
            file_index_.append(pending[top.first_pending + j]);
        }
    }

    if (file_index_.strictly_ascending()) return {};
    // Not a search tree, or an id given twice: the index is sorted, and of each id the entry met
    // last in walk order is kept, as a map with replacing insertion would.
    std::vector<std::uint32_t> walk_order(file_index_.size());
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::uint32_t end = k + 1 < runs.size() ? runs[k + 1].position : static_cast<std::uint32_t>(walk_order.size());
        for (std::uint32_t position = runs[k].position; position < end; ++position) {
            walk_order[runs[k].rank + (position - runs[k].position)] = position;
        }
    }
    file_index_.seal(std::move(walk_order));
    return {};
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::read_file_data(std::uint32_t offset,
                                                                             std::uint32_t size) const {
    std::vector<std::uint8_t> buffer;
    if (auto read = read_file_data_into(offset, size, buffer); !read) return std::unexpected(std::move(read.error()));
    return buffer;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                               std::vector<std::uint8_t>& out) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        if (!source_) return moved_from();
        // Checked before allocating: distinct blocks never hold more than the file does.
        if (size > file_length_) return std::unexpected(DatError(IoError::fill_whole_buffer()));
        if (const auto memory = source_->contiguous(); !memory.empty()) {
            // Appended piece by piece, each byte is written once: a resize would zero the growth
            // of a reused buffer first, a third of the time of a record's copy.
            out.clear();
            out.reserve(size);
            MemoryPeek peek(memory);
            return walk_chain(peek, ChainGeometry{header_.block_size, file_length_}, offset, size,
                              [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
        }
        // A reused buffer keeps its old bytes: only its growth is zeroed, and every byte up to
        // `size` is written before success is reported.
        out.resize(size);
        return gather_chain(*source_, header_.block_size, offset, out);
    });
}

std::expected<RecordPieces, DatError> DatDatabase::read_file_pieces(std::uint32_t offset, std::uint32_t size,
                                                                    PiecesBuffer& into) const {
    return without_exceptions([&]() -> std::expected<RecordPieces, DatError> {
        if (!source_) return moved_from();
        into.pieces.clear();
        if (const auto memory = source_->contiguous(); !memory.empty()) {
            MemoryPeek peek(memory);
            auto walked = walk_chain(peek, ChainGeometry{header_.block_size, file_length_}, offset, size,
                                     [&](std::span<const std::uint8_t> piece) {
                                         if (!piece.empty()) into.pieces.push_back(piece);
                                     });
            if (!walked) return std::unexpected(std::move(walked.error()));
            return RecordPieces(into.pieces, size);
        }
        if (auto read = read_file_data_into(offset, size, into.gathered); !read) {
            return std::unexpected(std::move(read.error()));
        }
        if (size != 0) into.pieces.emplace_back(into.gathered);
        return RecordPieces(into.pieces, size);
    });
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file(std::uint32_t id) const {
    return without_exceptions([&]() -> std::expected<std::vector<std::uint8_t>, DatError> {
        const DatFileEntry* found = file_index_.get(id);
        if (found == nullptr) return std::unexpected(DatError::NotFound{id});
        const DatFileEntry& entry = *found;

        auto stored = read_file_data(entry.offset, entry.size);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!entry.is_compressed()) return stored;
        return decompress_lrs(*stored);
    });
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, std::vector<std::uint8_t>& out) const {
    return without_exceptions([&]() -> std::expected<void, DatError> {
        const DatFileEntry* entry = file_index_.get(id);
        if (entry == nullptr) return std::unexpected(DatError::NotFound{id});
        if (auto read = read_file_data_into(entry->offset, entry->size, out); !read) return read;
        if (!entry->is_compressed() || out.size() < 4) return {};

        // The stored bytes move behind the room the decoder may write, so that one buffer holds
        // both: [decoded output ... room][stored bytes], then only the output is kept.
        const std::size_t stored_size = out.size();
        const std::size_t room = lrs::output_room(out);
        out.resize(room + stored_size);
        std::memmove(out.data() + room, out.data(), stored_size);
        const lrs::Decoded decoded = lrs::decode(std::span(out).subspan(room), out.data());
        out.resize(decoded.size);
        return {};
    });
}

}  // namespace ondrelmoor_dat
