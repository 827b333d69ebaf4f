// Fetching every record of the bench archive with get_file, beside reading the whole file with
// large preads: what the page cache delivers when nothing but copying is asked of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "bench_archive.hpp"

namespace ondrelmoor_dat::bench {
namespace {

[[nodiscard]] bool archive_usable(benchmark::State& state) {
    const BenchArchive& archive = bench_archive();
    if (archive.problem().empty()) return true;
    state.SkipWithError(archive.problem().c_str());
    return false;
}

// get_file for each record, once per iteration; bytes are those get_file returns.
void fetch_records(benchmark::State& state, const std::vector<StoredRecord>& records) {
    const DatDatabase& database = bench_archive().database();
    std::int64_t bytes = 0;
    for (const StoredRecord& record : records) bytes += record.size;
    for (auto _ : state) {
        for (const StoredRecord& record : records) {
            auto got = database.get_file(record.id);
            if (!got) {
                state.SkipWithError("get_file failed during the run");
                break;
            }
            benchmark::DoNotOptimize(got->data());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}

void BM_FetchEveryRecord(benchmark::State& state, std::optional<Layout> layout, Order order) {
    if (!archive_usable(state)) return;
    fetch_records(state, bench_archive().select(layout, order));
}

// The threads share one open archive and split every record between them. Compare the runs by
// bytes_per_second (all threads' bytes over the wall time): the "Time" column divides the wall
// time by the iterations of all threads together, each of which fetched only a share.
void BM_FetchEveryRecordThreads(benchmark::State& state) {
    if (!archive_usable(state)) return;
    const std::vector<StoredRecord> all = bench_archive().select(std::nullopt, Order::id);
    std::vector<StoredRecord> share;
    for (std::size_t k = static_cast<std::size_t>(state.thread_index()); k < all.size();
         k += static_cast<std::size_t>(state.threads())) {
        share.push_back(all[k]);
    }
    fetch_records(state, share);
}

void BM_ReadArchiveLargePreads(benchmark::State& state) {
    if (!archive_usable(state)) return;
    const BenchArchive& archive = bench_archive();
    const int fd = ::open(archive.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
    for (auto _ : state) {
        for (std::uint64_t at = 0; at < archive.file_size(); at += chunk) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, archive.file_size() - at));
            if (!read_fully(fd, at, buffer.get(), length)) {
                state.SkipWithError("pread failed");
                break;
            }
            benchmark::DoNotOptimize(buffer.get());
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(archive.file_size()));
    state.counters["archive_mib"] = static_cast<double>(archive.file_size()) / (1 << 20);
    state.counters["records"] = static_cast<double>(archive.records().size());
}

BENCHMARK_CAPTURE(BM_FetchEveryRecord, all_id_order, std::nullopt, Order::id)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchEveryRecord, all_file_order, std::nullopt, Order::file)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchEveryRecord, contiguous_id_order, Layout::contiguous, Order::id)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchEveryRecord, contiguous_file_order, Layout::contiguous, Order::file)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchEveryRecord, fragmented_id_order, Layout::fragmented, Order::id)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FetchEveryRecord, fragmented_file_order, Layout::fragmented, Order::file)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchEveryRecordThreads)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadArchiveLargePreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrelmoor_dat::bench
