// DatDatabase, DatHeader, DatFileEntry and FileIndex: an open archive and its directory.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/record_pieces.hpp"

namespace ondrelmoor_dat {

/// The fixed header at byte 320 of every archive. Only `block_size` and `root_offset` steer
/// reading; the other fields are kept as read and never checked.
struct DatHeader {
    std::uint32_t magic = 0;
    std::uint32_t block_size = 0;
    std::uint32_t file_size = 0;
    std::uint32_t dataset = 0;
    std::uint32_t subset = 0;
    std::uint32_t free_head = 0;
    std::uint32_t free_tail = 0;
    std::uint32_t free_count = 0;
    std::uint32_t root_offset = 0;
    std::uint32_t new_lru = 0;
    std::uint32_t old_lru = 0;
    std::uint32_t use_lru = 0;
    std::uint32_t master_map_id = 0;
    std::uint32_t engine_version = 0;
    std::uint32_t game_version = 0;
    std::array<std::uint8_t, 16> version_string{};
    std::uint32_t version_minor = 0;

    static constexpr std::uint32_t file_offset = 320;
    static constexpr std::uint32_t encoded_size = 80;

    friend bool operator==(const DatHeader&, const DatHeader&) = default;
};

/// One directory entry: where a record's block chain starts and how many bytes it holds.
struct DatFileEntry {
    std::uint32_t bit_flags = 0;  // bit 0: the record is stored compressed
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;  // as stored, i.e. the compressed length when compressed
    std::uint32_t timestamp = 0;
    std::uint32_t version = 0;

    static constexpr std::uint32_t encoded_size = 24;
    static constexpr std::uint32_t compressed_flag = 1;

    [[nodiscard]] bool is_compressed() const { return (bit_flags & compressed_flag) != 0; }

    friend bool operator==(const DatFileEntry&, const DatFileEntry&) = default;
};

/// The fixed layout of a directory node, read through its block chain like any record: 62 branch
/// slots (child node offsets, 0 for none), an entry count, then up to 61 entries.
struct DatDirectoryNode {
    static constexpr std::uint32_t branch_slots = 62;
    static constexpr std::uint32_t max_entries = 61;
    static constexpr std::uint32_t encoded_size = 4 * branch_slots + 4 + max_entries * DatFileEntry::encoded_size;
    static_assert(encoded_size == 1716);
};

/// How many directory nodes an archive has and how deep they go, as the walk that opened it met
/// them: what `ondrelmoor-dat info` and the viewer show beside the header.
struct DirectoryShape {
    std::uint64_t nodes = 0;
    std::uint32_t depth = 0;  // levels, the root's being 1; 0 without a root

    friend bool operator==(const DirectoryShape&, const DirectoryShape&) = default;
};

/// Every directory entry of an archive by file id, in ascending id order. Built once while the
/// archive opens, then only read. The entries lie in fixed-size chunks rather than one vector:
/// the index grows without copying itself, and is sorted in place, so that opening never needs
/// much more memory than the index it keeps.
class FileIndex {
public:
    using value_type = std::pair<std::uint32_t, DatFileEntry>;

    /// Random access, in ascending id order.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileIndex::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const { return index_->at(k_); }
        pointer operator->() const { return &index_->at(k_); }
        reference operator[](difference_type n) const { return index_->at(k_ + static_cast<std::size_t>(n)); }
        const_iterator& operator++() { return ++k_, *this; }
        const_iterator operator++(int) { return {index_, k_++}; }
        const_iterator& operator--() { return --k_, *this; }
        const_iterator operator--(int) { return {index_, k_--}; }
        const_iterator& operator+=(difference_type n) { return k_ += static_cast<std::size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) { return k_ -= static_cast<std::size_t>(n), *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.k_) - static_cast<difference_type>(b.k_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.k_ == b.k_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.k_ <=> b.k_; }

    private:
        friend class FileIndex;
        const_iterator(const FileIndex* index, std::size_t k) : index_(index), k_(k) {}
        const FileIndex* index_ = nullptr;
        std::size_t k_ = 0;
    };

    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    /// The entry of `id`, or null when the directory has none.
    [[nodiscard]] const DatFileEntry* get(std::uint32_t id) const;
    [[nodiscard]] bool contains(std::uint32_t id) const { return get(id) != nullptr; }

private:
    friend class DatDatabase;
    static constexpr unsigned chunk_bits = 12;
    static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;

    static constexpr std::size_t chunk_bytes = chunk_size * sizeof(value_type);

    [[nodiscard]] const value_type& at(std::size_t k) const { return chunks_[k >> chunk_bits][k & (chunk_size - 1)]; }
    [[nodiscard]] value_type& at(std::size_t k) { return chunks_[k >> chunk_bits][k & (chunk_size - 1)]; }

    // Entries are appended as the directory walk hands them over, in ascending id order for a
    // search tree. When they are not, sealing sorts them by id and keeps, of each id, the one
    // that comes last in `walk_order` (index positions in the order the walk met the entries).
    void append(const DatFileEntry& entry);
    [[nodiscard]] bool strictly_ascending() const;
    void seal(std::vector<std::uint32_t> walk_order);

    void add_chunk();

    // Raw storage: an entry is constructed when appended, so a fresh chunk is never written twice.
    // The chunks lie in blocks: the first `small_chunks` blocks hold one chunk each, so that the
    // index of a small archive takes what it needs; later ones, where the system backs memory
    // with huge pages, a huge page of chunks each, which a fresh process faults in once instead of
    // 512 times. The last one may hold up to 2 MiB more than it needs.
    static constexpr std::size_t small_chunks = 8;
    struct ReleaseBlock {
        std::size_t size = 0;
        bool warm = false;
        void operator()(std::byte* block) const noexcept;
    };
    std::vector<std::unique_ptr<std::byte[], ReleaseBlock>> blocks_;
    std::size_t spare_chunks_ = 0;  // chunks of the last block not yet handed out
    std::vector<value_type*> chunks_;
    std::size_t size_ = 0;
};

/// How `DatDatabase::open` reaches the file.
struct OpenOptions {
    /// Map the file into memory instead of reading it with positioned reads: fastest when many
    /// records are read, but a file truncated by another process while it is mapped makes the
    /// next access to the lost pages raise SIGBUS, which ends the process. Only for archives
    /// that nobody rewrites while they are read.
    bool map = false;
};

/// What `DatDatabase::visit_records` hands over, and in which form.
struct VisitOptions {
    /// Hand over the bytes as stored (compressed records not decompressed).
    bool stored = false;
    /// Visit only these ids (an id not in the directory is handed over as `NotFound`); empty:
    /// every record.
    std::span<const std::uint32_t> ids = {};
};

/// Called once per record with its entry and its bytes or its error. The bytes are valid only
/// during the call. Returning false stops the visit.
using RecordVisitor =
    std::function<bool(const DatFileEntry& entry, const std::expected<std::span<const std::uint8_t>, DatError>& record)>;

/// Called once per record as `RecordVisitor` is, with the record's bytes as the pieces they lie
/// in, valid only during the call.
using RecordPiecesVisitor =
    std::function<bool(const DatFileEntry& entry, const std::expected<RecordPieces, DatError>& record)>;

/// An open archive. `open` reads the header and indexes the whole directory; afterwards the
/// archive is only read, through positioned reads, so one instance may serve several threads.
///
/// Errors are values; no exception leaves any call. An allocation that fails is reported as
/// `Io` of kind `OutOfMemory`.
class DatDatabase {
public:
    /// Opens the archive read-only (close-on-exec) and indexes its directory. Fails with
    /// `PathError` when the file cannot be opened, `Io` when it cannot be positioned or measured,
    /// and otherwise as `open_source` does.
    [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path,
                                                                   const OpenOptions& options = {});

    /// Opens an archive image held in memory, which the caller keeps alive and unchanged while
    /// the archive is open. Fails as `open_source` does.
    [[nodiscard]] static std::expected<DatDatabase, DatError> open_memory(std::span<const std::uint8_t> bytes);

    /// Opens an archive from any source of positioned reads. Fails with `BinRead` when the header
    /// is short or unreadable, and with the first error of the directory walk: `Io` when a node's
    /// chain cannot be read, `BinRead` when a node holds more than 61 entries, `Corruption` when a
    /// node is reached a second time, when bytes serve two directory blocks, or when a block size
    /// of 4 or less meets a chain that goes on.
    ///
    /// The directory of a real archive never shares a block between two nodes; holding every
    /// archive to that keeps the cost of opening linear in the file's length, whatever its bytes.
    [[nodiscard]] static std::expected<DatDatabase, DatError> open_source(std::unique_ptr<const ByteSource> source);

    [[nodiscard]] const DatHeader& header() const { return header_; }
    [[nodiscard]] const FileIndex& file_index() const { return file_index_; }
    /// The directory's nodes and depth, counted by the walk that built the index.
    [[nodiscard]] const DirectoryShape& directory_shape() const { return directory_shape_; }
    /// The length of the archive as seen when it was opened.
    [[nodiscard]] std::uint64_t file_length() const { return file_length_; }

    /// The record with this file id, decompressed when its entry says so. `NotFound` when the id
    /// is not in the directory; `Io` when its chain cannot be read (an offset or a size past the
    /// end of the file included); `Corruption` when its chain goes on in blocks of 4 bytes or
    /// less. Nothing is cached.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> get_file(std::uint32_t id) const;

    /// `get_file` into a buffer the caller reuses from call to call: on success `out` holds what
    /// `get_file(id)` returns, and no memory is allocated once `out` has grown to the records'
    /// sizes. On failure its contents are unspecified. Fails as `get_file` does.
    [[nodiscard]] std::expected<void, DatError> get_file_into(std::uint32_t id, std::vector<std::uint8_t>& out) const;

    /// Gathers `size` bytes from the block chain that starts at `offset`. A zero link word ends
    /// the chain: whatever is still missing is read contiguously from that block's payload on.
    /// Fails with `Io` when a block lies past the end of the file or a read fails, and with
    /// `Corruption` when the chain goes on in blocks of 4 bytes or less.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> read_file_data(std::uint32_t offset,
                                                                                  std::uint32_t size) const;

    /// `read_file_data` into a buffer the caller reuses; on failure its contents are unspecified.
    /// Fails as `read_file_data` does.
    [[nodiscard]] std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                                    std::vector<std::uint8_t>& out) const;

    /// The `size` bytes of the chain at `offset` as `read_file_data` gives them, as pieces: where
    /// the archive lies in memory (an image, or a mapping), views of its blocks' payloads that
    /// stay valid while the archive is open and `into` is untouched, with no copy; otherwise one
    /// piece, gathered into `into`. Fails as `read_file_data` does.
    [[nodiscard]] std::expected<RecordPieces, DatError> read_file_pieces(std::uint32_t offset, std::uint32_t size,
                                                                         PiecesBuffer& into) const;

    /// Visits the records in the order of their first blocks in the file, reading the file
    /// front to back through a small window (512 KiB) and one reused record buffer,
    /// which is far faster than fetching each record by id. Each record's bytes are exactly what
    /// `get_file` (or, with `stored`, `read_file_data`) gives, and so are its errors; a damaged
    /// record does not stop the visit. Fails only when memory runs out (`Io`, `OutOfMemory`).
    [[nodiscard]] std::expected<void, DatError> visit_records(const RecordVisitor& visitor,
                                                              const VisitOptions& options = {}) const;

    /// `visit_records`, with each record handed over as the pieces it lies in (in the window, or
    /// in memory) instead of one gathered buffer: a record that spans blocks costs no copy. A
    /// decompressed record is one piece. The same records, bytes and errors, in the same order.
    [[nodiscard]] std::expected<void, DatError> visit_record_pieces(const RecordPiecesVisitor& visitor,
                                                                    const VisitOptions& options = {}) const;

private:
    friend class RecordReader;
    friend class RecordCursor;
    DatDatabase(DatHeader header, std::unique_ptr<const ByteSource> source);

    [[nodiscard]] std::expected<void, DatError> read_directory();

    DatHeader header_;
    FileIndex file_index_;
    DirectoryShape directory_shape_;
    std::unique_ptr<const ByteSource> source_;
    std::uint64_t file_length_ = 0;
};

}  // namespace ondrelmoor_dat
