// Opening the bench archive (header, directory walk, index) beside the preads of its directory
// nodes alone, replayed from a plan made once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <optional>

#include "bench_archive.hpp"

namespace ondrelmoor_dat::bench {
namespace {

// Times a full DatDatabase::open of the bench archive against plain reads of the blocks in
// archive.directory_reads(), so the gap between the two figures is what opening costs beyond
// fetching its directory. Both benchmarks use the same bench_archive(), stop early with its
// problem text if it has one, and report the record count as items and the planned reads as
// node_reads, which keeps their rows comparable.
void BM_Open(benchmark::State& state) {
    const BenchArchive& archive = bench_archive();
    if (!archive.problem().empty()) {
        state.SkipWithError(archive.problem().c_str());
        return;
    }
    // Declared outside the loop so that the old database is destroyed at the reset() inside the
    // paused stretch, not at the end of a timed iteration.
    std::optional<std::expected<DatDatabase, DatError>> opened;
    for (auto _ : state) {
        // Closing the previous one (freeing its index) is not part of opening.
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
        opened.emplace(DatDatabase::open(archive.path()));
        if (!*opened) {
            state.SkipWithError("open failed during the run");
            break;
        }
        benchmark::DoNotOptimize(&**opened);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(archive.records().size()));
    state.counters["node_reads"] = static_cast<double>(archive.directory_reads().size());
}

void BM_OpenRawNodeReads(benchmark::State& state) {
    const BenchArchive& archive = bench_archive();
    if (!archive.problem().empty()) {
        state.SkipWithError(archive.problem().c_str());
        return;
    }
    const std::vector<BlockRead>& plan = archive.directory_reads();
    const int fd = ::open(archive.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the archive");
        return;
    }
    std::size_t longest = 0;
    std::int64_t bytes = 0;
    for (const BlockRead& read : plan) {
        longest = std::max(longest, read.length);
        bytes += static_cast<std::int64_t>(read.length);
    }
    // One buffer as long as the longest planned read serves them all, so the timed loop allocates
    // nothing.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(longest);
    for (auto _ : state) {
        for (const BlockRead& read : plan) {
            if (!read_fully(fd, read.offset, buffer.get(), read.length)) {
                state.SkipWithError("pread failed");
                break;
            }
            benchmark::DoNotOptimize(buffer.get());
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(archive.records().size()));
    state.counters["node_reads"] = static_cast<double>(plan.size());
}

// Wall-clock time decides the figures here: a thread waiting for the disk uses hardly any CPU
// time, which would make slow reads look cheap.
BENCHMARK(BM_Open)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRawNodeReads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ondrelmoor_dat::bench
