#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "ondrelmoor_dat/error.hpp"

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

/// Every directory entry of an archive by file id, in ascending id order. Built once while the
/// archive opens, then only read: a sorted array is both the fastest to build and compact.
class FileIndex {
public:
    using value_type = std::pair<std::uint32_t, DatFileEntry>;
    using const_iterator = std::vector<value_type>::const_iterator;

    [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const { return entries_.end(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

    /// The entry of `id`, or null when the directory has none.
    [[nodiscard]] const DatFileEntry* get(std::uint32_t id) const;
    [[nodiscard]] bool contains(std::uint32_t id) const { return get(id) != nullptr; }

private:
    friend class DatDatabase;
    // Entries are appended in walk order; sealing sorts them and keeps, of each id, the entry
    // met last, as a map with replacing insertion would.
    void append(const DatFileEntry& entry) { entries_.emplace_back(entry.id, entry); }
    void seal();

    std::vector<value_type> entries_;
};

/// An open archive. `open` reads the header and indexes the whole directory; afterwards the
/// archive is only read, through positioned reads, so one instance may serve several threads.
class DatDatabase {
public:
    /// Opens the archive read-only (close-on-exec) and indexes its directory. Fails with
    /// `PathError` when the file cannot be opened, `BinRead` when the header is short or
    /// unreadable, and with the error of the first directory node that cannot be read.
    [[nodiscard]] static std::expected<DatDatabase, DatError> open(const std::filesystem::path& path);

    DatDatabase(DatDatabase&& other) noexcept;
    DatDatabase& operator=(DatDatabase&& other) noexcept;
    DatDatabase(const DatDatabase&) = delete;
    DatDatabase& operator=(const DatDatabase&) = delete;
    ~DatDatabase();

    [[nodiscard]] const DatHeader& header() const { return header_; }
    [[nodiscard]] const FileIndex& file_index() const { return file_index_; }

    /// The record with this file id, decompressed when its entry says so. `NotFound` when the id
    /// is not in the directory; `Io` when its chain cannot be read. Nothing is cached.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> get_file(std::uint32_t id) const;

    /// `get_file` into a buffer the caller reuses from call to call: on success `out` holds what
    /// `get_file(id)` returns, and no memory is allocated once `out` has grown to the records'
    /// sizes. On failure its contents are unspecified.
    [[nodiscard]] std::expected<void, DatError> get_file_into(std::uint32_t id, std::vector<std::uint8_t>& out) const;

    /// Gathers `size` bytes from the block chain that starts at `offset`. A zero link word ends
    /// the chain: whatever is still missing is read contiguously from that block's payload on.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, DatError> read_file_data(std::uint32_t offset,
                                                                                  std::uint32_t size) const;

    /// `read_file_data` into a buffer the caller reuses; on failure its contents are unspecified.
    [[nodiscard]] std::expected<void, DatError> read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                                    std::vector<std::uint8_t>& out) const;

private:
    DatDatabase(DatHeader header, int fd, std::uint64_t file_length);

    [[nodiscard]] std::expected<void, DatError> read_directory();
    [[nodiscard]] std::expected<void, DatError> read_node(std::uint32_t offset, std::vector<std::uint32_t>& to_visit);

    DatHeader header_;
    FileIndex file_index_;
    int fd_ = -1;
    std::uint64_t file_length_ = 0;  // as seen when opened
};

}  // namespace ondrelmoor_dat
