// The benchmark archive and its records in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ondrelmoor_dat/lib.hpp"
#include "support/temp_file.hpp"

namespace ondrelmoor_dat::bench {

enum class Layout { contiguous, fragmented };
enum class Order { id, file };

struct StoredRecord {
    std::uint32_t id = 0;
    std::uint32_t offset = 0;       // first block of its chain
    std::uint32_t size = 0;         // as get_file returns it (decompressed)
    std::uint32_t stored_size = 0;  // as the chain holds it
    std::uint64_t fingerprint = 0;  // of the bytes get_file must return
    Layout layout = Layout::contiguous;
    bool compressed = false;
};

/// The archive every I/O figure is measured on: ~100k records (10k in quick mode) of 64 B to
/// 4 KiB, a few of 64 to 256 KiB, one in four stored compressed and one in four on a fragmented
/// chain, 1 KiB blocks, ids in an order unrelated to the file order. Written to a temporary
/// file, synced, opened once and checked record by record before anything is timed.
class BenchArchive {
public:
    BenchArchive();

    [[nodiscard]] const std::filesystem::path& path() const { return file_->path(); }
    [[nodiscard]] const std::filesystem::path& directory() const { return file_->directory(); }
    [[nodiscard]] std::uint64_t file_size() const { return file_size_; }
    /// In file order.
    [[nodiscard]] std::span<const StoredRecord> records() const { return records_; }
    /// The records on chains of `layout` (all of them without one), in `order`.
    [[nodiscard]] std::vector<StoredRecord> select(std::optional<Layout> layout, Order order) const;

    /// Empty when the archive opened and every record came back as stored; otherwise what went
    /// wrong, and no figure measured on it means anything.
    [[nodiscard]] const std::string& problem() const { return problem_; }
    /// Valid when problem() is empty.
    [[nodiscard]] const DatDatabase& database() const { return *database_; }

private:
    void generate();
    void check();

    bool quick_ = false;
    std::uint32_t block_size_ = 1024;
    std::optional<testing::TempFile> file_;
    std::uint64_t file_size_ = 0;
    std::vector<StoredRecord> records_;
    std::optional<DatDatabase> database_;
    std::string problem_;
};

/// Whether ONDRELMOOR_BENCH_QUICK asks for the small archive (~20 MiB instead of ~200 MiB).
[[nodiscard]] bool quick_mode_requested();

/// Made on first use, once per process; its file is removed at exit (and on SIGINT, SIGTERM or SIGHUP).
[[nodiscard]] const BenchArchive& bench_archive();

}  // namespace ondrelmoor_dat::bench
