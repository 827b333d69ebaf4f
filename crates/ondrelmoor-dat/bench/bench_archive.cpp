// The benchmark archive: written, synced and checked record by record before anything is timed.
#include "bench_archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <string_view>
#include <utility>

#include "remove_on_signal.hpp"
#include "support/archive_writer.hpp"
#include "support/lzss_compressor.hpp"
#include "synthetic_data.hpp"

namespace ondrelmoor_dat::bench {

namespace {

// Ids run from here without gaps: the full archive's 100,000 records take 0x06000000 to
// 0x0601869F.
constexpr std::uint32_t first_id = 0x06000000;
// Must stay at least as large as the biggest record, 256 KiB: the start positions are drawn from
// `corpus.size() - size + 1`, which is unsigned and would wrap.
constexpr std::size_t corpus_size = std::size_t{8} << 20;

// Compressing is the slow part of making the archive, so compressed records share a pool of
// payloads compressed once; their chains are still written one per record.
struct CompressedPayload {
    // Length and fingerprint are of the raw bytes, which is what get_file has to return; only
    // `stored` is compressed.
    std::uint32_t size = 0;
    std::uint64_t fingerprint = 0;
    std::vector<std::uint8_t> stored;
};

std::vector<CompressedPayload> make_pool(std::span<const std::uint8_t> corpus, Random& random, std::size_t count,
                                         std::size_t low, std::size_t high) {
    std::vector<CompressedPayload> pool;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t size = random.log_uniform(low, high);
        // The + 1 lets a slice end exactly at the corpus's end: for 64 bytes of 8,388,608 the
        // start is drawn below 8,388,545, so the last one possible is 8,388,544.
        const auto raw = corpus.subspan(static_cast<std::size_t>(random.below(corpus.size() - size + 1)), size);
        pool.push_back({static_cast<std::uint32_t>(size), fingerprint(raw), testing::compress_lrs(raw)});
    }
    return pool;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The timed reads should find the file in the page cache, not compete with its write-back.
void sync_to_disk(const std::filesystem::path& path) {
    // Failing to open or sync is ignored, since it can disturb the timings but not the archive's
    // contents.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
}

}  // namespace

bool quick_mode_requested() {
    const char* value = std::getenv("ONDRELMOOR_BENCH_QUICK");
    // Unset, empty and exactly "0" mean the full archive; any other value, even "false", selects
    // quick mode.
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// A failed check does not throw: it leaves its message in problem_, which ends the summary line,
// and callers have to look at problem() themselves.
BenchArchive::BenchArchive() : quick_(quick_mode_requested()) {
    const auto start = std::chrono::steady_clock::now();
    generate();
    const double generated = seconds_since(start);
    check();
    const auto compressed = std::count_if(records_.begin(), records_.end(), [](auto& r) { return r.compressed; });
    const auto fragmented =
        std::count_if(records_.begin(), records_.end(), [](auto& r) { return r.layout == Layout::fragmented; });
    std::fprintf(stderr,
                 "ondrelmoor_bench: %s archive of %.1f MiB, %zu records (%td compressed, %td on fragmented chains), "
                 "written in %.1f s, checked in %.1f s%s%s\n",
                 quick_ ? "quick" : "full", static_cast<double>(file_size_) / (1 << 20), records_.size(), compressed,
                 fragmented, generated, seconds_since(start) - generated,
                 problem_.empty() ? "" : "; PROBLEM: ", problem_.c_str());
}

void BenchArchive::generate() {
    const std::size_t count = quick_ ? 10'000 : 100'000;
    // The pools, the id shuffle and the records all draw from this one generator in turn, so
    // adding, dropping or moving a draw changes everything made after it.
    Random random(0x0DA7'A5EEDULL);
    const std::vector<std::uint8_t> corpus = make_corpus(corpus_size, 1);
    // The loop below takes spans into the corpus and the pools, so they must stay alive and
    // unchanged until it ends.
    const std::vector<CompressedPayload> small_pool = make_pool(corpus, random, 48, 64, 4 * 1024);
    const std::vector<CompressedPayload> big_pool = make_pool(corpus, random, 4, 64 * 1024, 256 * 1024);

    // Ids in an order unrelated to the file order, as records are rewritten over an archive's life.
    std::vector<std::uint32_t> id_numbers(count);
    std::iota(id_numbers.begin(), id_numbers.end(), 0u);
    // Swaps each position from the last down with one at or before it, so the numbers stay a
    // permutation and no id occurs twice, which check() relies on when it looks records up by id.
    for (std::size_t k = count; k > 1; --k) std::swap(id_numbers[k - 1], id_numbers[random.below(k)]);

    testing::ArchiveWriter writer(block_size_);
    std::vector<DatFileEntry> entries;
    entries.reserve(count);
    records_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        StoredRecord record;
        record.id = first_id + id_numbers[k];
        // Layout and compression are drawn independently, so about one record in sixteen is both
        // fragmented and compressed.
        record.layout = random.below(4) == 0 ? Layout::fragmented : Layout::contiguous;
        record.compressed = random.below(4) == 0;
        const bool big = random.below(1000) == 0;
        std::span<const std::uint8_t> stored;
        if (record.compressed) {
            const auto& pool = big ? big_pool : small_pool;
            // Some 25,000 compressed records in the full archive share 52 payloads, so a
            // fingerprint does not identify a record.
            const CompressedPayload& payload = pool[random.below(pool.size())];
            stored = payload.stored;
            record.size = payload.size;
            record.fingerprint = payload.fingerprint;
        } else {
            const std::size_t size = big ? random.log_uniform(64 * 1024, 256 * 1024) : random.log_uniform(64, 4 * 1024);
            stored = std::span(corpus).subspan(static_cast<std::size_t>(random.below(corpus.size() - size + 1)), size);
            record.size = static_cast<std::uint32_t>(size);
            record.fingerprint = fingerprint(stored);
        }
        record.stored_size = static_cast<std::uint32_t>(stored.size());
        record.offset =
            record.layout == Layout::fragmented ? writer.add_fragmented_chain(stored) : writer.add_chain(stored);

        DatFileEntry entry;
        entry.bit_flags = record.compressed ? DatFileEntry::compressed_flag : 0;
        entry.id = record.id;
        entry.offset = record.offset;
        // The directory holds the length on the chain, not the decompressed one: 4,096 bytes
        // compressed to 3,000 give 3,000 here and 4,096 in record.size.
        entry.size = record.stored_size;
        entries.push_back(entry);
        records_.push_back(record);
    }
    // Only the entries are sorted, for the tree; records_ keeps the order in which the chains were
    // written, which select() depends on. The tree comes last because its entries need the chains'
    // offsets.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
    writer.add_search_tree(entries);

    const std::vector<std::uint8_t> image = writer.bytes();
    file_.emplace(image);
    file_size_ = image.size();
    remove_on_signal(file_->path(), file_->directory());
    sync_to_disk(file_->path());
}

// Stops at the first failure and leaves database_ empty, so database() may be called only when
// problem() is empty.
void BenchArchive::check() {
    auto opened = DatDatabase::open(path());
    if (!opened) {
        problem_ = "open: " + opened.error().debug();
        return;
    }
    // The loop below asks only for ids that were written, so surplus entries in the index would
    // show up nowhere but in this count.
    if (opened->file_index().size() != records_.size()) {
        problem_ = "open indexed " + std::to_string(opened->file_index().size()) + " records of " +
                   std::to_string(records_.size());
        return;
    }
    for (const StoredRecord& record : records_) {
        auto got = opened->get_file(record.id);
        if (!got) {
            problem_ = "get_file(" + std::to_string(record.id) + "): " + got.error().debug();
            return;
        }
        if (got->size() != record.size || fingerprint(*got) != record.fingerprint) {
            problem_ = "get_file(" + std::to_string(record.id) + ") returned other bytes than were stored";
            return;
        }
    }

    // Moved in only after every record has matched, so database_ has a value exactly when problem_
    // is empty.
    database_.emplace(std::move(*opened));
}

std::vector<StoredRecord> BenchArchive::select(std::optional<Layout> layout, Order order) const {
    std::vector<StoredRecord> chosen;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(chosen),
                 [&](const StoredRecord& r) { return !layout || r.layout == *layout; });
    // Order::file needs no sort, because copy_if keeps the file order of records_.
    if (order == Order::id) std::sort(chosen.begin(), chosen.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return chosen;
}

const BenchArchive& bench_archive() {
    // The first call generates and checks the whole archive before it returns, so it belongs
    // outside any timed section.
    static const BenchArchive archive;
    return archive;
}

}  // namespace ondrelmoor_dat::bench
