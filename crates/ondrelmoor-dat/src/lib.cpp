#include "ondrelmoor_dat/lib.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "field_reader.hpp"
#include "lrs_decode.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "posix_file.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::uint32_t node_size = 1716;
constexpr std::size_t branch_slots = 62;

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

std::expected<DatHeader, DatError> read_header(int fd) {
    if (auto seek = posix_file::seek_to(fd, DatHeader::file_offset); !seek) return std::unexpected(std::move(seek.error()));
    if (auto at = posix_file::position(fd); !at) return std::unexpected(BinReadError(std::move(at.error())));

    std::array<std::uint8_t, DatHeader::encoded_size> raw{};
    posix_file::PartialRead got = posix_file::read_up_to(fd, raw);
    FieldReader r(std::span<const std::uint8_t>(raw).first(got.count), std::move(got.error));
    DatHeader header = read_header_fields(r);
    if (auto error = r.take_error()) return std::unexpected(std::move(*error));
    return header;
}

}  // namespace

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
    auto fd = posix_file::open_read_only(path);
    if (!fd) return std::unexpected(DatError::PathError{path, std::move(fd.error())});
    // From here on the database object (or this guard) owns the descriptor, so every failure closes it.
    struct CloseUnlessReleased {
        int fd;
        ~CloseUnlessReleased() { posix_file::close(fd); }
    } guard{*fd};

    auto header = read_header(*fd);
    if (!header) return std::unexpected(std::move(header.error()));
    auto length = posix_file::length(*fd);
    if (!length) return std::unexpected(std::move(length.error()));

    DatDatabase db(*header, std::exchange(guard.fd, -1), *length);
    if (auto walked = db.read_directory(); !walked) return std::unexpected(std::move(walked.error()));
    return db;
}

DatDatabase::DatDatabase(DatHeader header, int fd, std::uint64_t file_length)
    : header_(header), fd_(fd), file_length_(file_length) {}

DatDatabase::DatDatabase(DatDatabase&& other) noexcept
    : header_(other.header_),
      file_index_(std::move(other.file_index_)),
      fd_(std::exchange(other.fd_, -1)),
      file_length_(other.file_length_) {}

DatDatabase& DatDatabase::operator=(DatDatabase&& other) noexcept {
    if (this != &other) {
        posix_file::close(fd_);
        header_ = other.header_;
        file_index_ = std::move(other.file_index_);
        fd_ = std::exchange(other.fd_, -1);
        file_length_ = other.file_length_;
    }
    return *this;
}

DatDatabase::~DatDatabase() { posix_file::close(fd_); }

// Depth-first and pre-order, like a recursive walk (a node's entries, then each child's whole
// subtree in slot order), but on an explicit stack so that no input can overflow the call stack.
std::expected<void, DatError> DatDatabase::read_directory() {
    std::vector<std::uint32_t> to_visit{header_.root_offset};
    // A real archive never shares a node between two parents; refusing a second visit keeps the
    // walk linear in the number of nodes and ends cycles.
    std::unordered_set<std::uint32_t> visited;
    while (!to_visit.empty()) {
        const std::uint32_t offset = to_visit.back();
        to_visit.pop_back();
        if (offset == 0) continue;
        if (!visited.insert(offset).second) {
            return std::unexpected(DatError::Corruption{"directory node at offset " + std::to_string(offset) +
                                                        " is reached a second time"});
        }
        if (auto read = read_node(offset, to_visit); !read) return read;
    }
    file_index_.seal();
    return {};
}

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

// Indexes the node's entries and pushes the children to visit, last slot first so that the
// first child is popped first.
std::expected<void, DatError> DatDatabase::read_node(std::uint32_t offset, std::vector<std::uint32_t>& to_visit) {
    auto bytes = read_file_data(offset, node_size);
    if (!bytes) return std::unexpected(std::move(bytes.error()));

    FieldReader r(*bytes);
    std::array<std::uint32_t, branch_slots> branches{};
    for (auto& slot : branches) slot = r.u32();
    const std::uint32_t entry_count = r.u32();
    // A count above 61 runs out of node bytes at entry 62, which ends the loop with the error.
    for (std::uint32_t k = 0; k < entry_count; ++k) {
        DatFileEntry entry = read_entry_fields(r);
        if (auto error = r.take_error()) return std::unexpected(std::move(*error));
        file_index_.append(entry);
    }

    if (branches[0] == 0) return {};  // a leaf, whatever its other slots hold
    const std::size_t followed = std::min<std::size_t>(std::size_t{entry_count} + 1, branch_slots);
    for (std::size_t j = followed; j-- > 0;) {
        if (branches[j] != 0) to_visit.push_back(branches[j]);
    }
    return {};
}

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::get_file(std::uint32_t id) const {
    const DatFileEntry* found = file_index_.get(id);
    if (found == nullptr) return std::unexpected(DatError::NotFound{id});
    const DatFileEntry& entry = *found;

    auto stored = read_file_data(entry.offset, entry.size);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!entry.is_compressed()) return stored;
    return decompress_lrs(*stored);
}

std::expected<void, DatError> DatDatabase::get_file_into(std::uint32_t id, std::vector<std::uint8_t>& out) const {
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
}

}  // namespace ondrelmoor_dat
