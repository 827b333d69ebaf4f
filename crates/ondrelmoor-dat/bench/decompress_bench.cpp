// decompress_lrs against the step-by-step reference decoder and against LZ4, each decoding the
// same raw bytes (compressed by compress_lrs for the first two, by LZ4_compress_default for LZ4).
// Every decoder hands back a fresh buffer per call, as decompress_lrs does, so the figures
// compare decoders rather than allocation strategies.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ondrelmoor_dat/utils.hpp"
#include "support/lzss_compressor.hpp"
#include "support/reference_lrs_decoder.hpp"
#include "synthetic_data.hpp"

namespace ondrelmoor_dat::bench {
namespace {

// Besides being benchmark arguments, these sizes are the keys of the map in `sample`. A new size
// has to go into the loop there as well as into `record_sizes`, and `large_record` has to stay the
// largest, since it sets the length of the corpus the others are cut from.
constexpr std::int64_t small_record = 4 * 1024;
constexpr std::int64_t medium_record = 64 * 1024;
constexpr std::int64_t large_record = 256 * 1024;

struct Sample {
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> lrs;
    std::vector<std::uint8_t> lz4;
};

Sample make_sample(std::span<const std::uint8_t> raw) {
    Sample s;
    s.raw.assign(raw.begin(), raw.end());
    s.lrs = testing::compress_lrs(raw);
    // LZ4_compressBound gives the worst-case output size, so incompressible input still fits: 4096
    // raw bytes get a buffer of 4128.
    s.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                             reinterpret_cast<char*>(s.lz4.data()), static_cast<int>(raw.size()),
                                             static_cast<int>(s.lz4.size()));
    // LZ4 returns 0 on failure, which leaves `lz4` empty. BM_DecompressLz4 checks for that before
    // it times anything.
    s.lz4.resize(static_cast<std::size_t>(written > 0 ? written : 0));
    return s;
}

// Samples are prefixes of one corpus: the same kind of bytes as the archive's records.
const Sample& sample(std::int64_t size) {
    // Built once, on the first call, for all sizes together. The benchmarks call `sample` before
    // their timed loops, so compression is not in any figure, and the returned references stay
    // valid because the map is never changed afterwards.
    static const std::map<std::int64_t, Sample> samples = [] {
        const std::vector<std::uint8_t> corpus = make_corpus(static_cast<std::size_t>(large_record), 7);
        std::map<std::int64_t, Sample> made;
        for (const std::int64_t s : {small_record, medium_record, large_record}) {
            made.emplace(s, make_sample(std::span(corpus).first(static_cast<std::size_t>(s))));
        }
        return made;
    }();
    return samples.at(size);
}

// `out` must have room for `s.raw.size()` bytes. LZ4 returns the number of bytes decoded, or a
// negative value on malformed input, so the one comparison rejects both errors and short output.
[[nodiscard]] bool lz4_decode(const Sample& s, std::uint8_t* out) {
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(s.lz4.data()), reinterpret_cast<char*>(out),
                                        static_cast<int>(s.lz4.size()), static_cast<int>(s.raw.size()));
    return got == static_cast<int>(s.raw.size());
}

// Bytes processed are counted as decoded output, not compressed input, so decoders with different
// compression ratios can be compared by rate. The counter is raw over compressed: 4096 bytes
// stored in 2048 give 2.0.
void report(benchmark::State& state, const Sample& s, std::size_t compressed_size) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.raw.size()));
    state.counters["ratio"] = static_cast<double>(s.raw.size()) / static_cast<double>(compressed_size);
}

void BM_DecompressLrs(benchmark::State& state) {
    const Sample& s = sample(state.range(0));
    // Checked once outside the timed loop, so that a wrong decoder reports an error instead of a
    // speed.
    if (decompress_lrs(s.lrs) != s.raw) {
        state.SkipWithError("decompress_lrs does not give back the raw bytes");
        return;
    }
    for (auto _ : state) {
        std::vector<std::uint8_t> out = decompress_lrs(s.lrs);
        // Together these two calls make the compiler treat the decoded bytes as used; otherwise it
        // could drop the writes. `out` is freed at the end of each pass, so allocation and release
        // are both timed.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, s, s.lrs.size());
}

void BM_DecompressReference(benchmark::State& state) {
    const Sample& s = sample(state.range(0));
    if (testing::reference_decompress_lrs(s.lrs) != s.raw) {
        state.SkipWithError("the reference decoder does not give back the raw bytes");
        return;
    }
    for (auto _ : state) {
        std::vector<std::uint8_t> out = testing::reference_decompress_lrs(s.lrs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, s, s.lrs.size());
}

void BM_DecompressLz4(benchmark::State& state) {
    const Sample& s = sample(state.range(0));
    {
        // The inner scope frees the check buffer before timing starts.
        std::vector<std::uint8_t> check(s.raw.size());
        if (s.lz4.empty() || !lz4_decode(s, check.data()) || check != s.raw) {
            state.SkipWithError("LZ4 does not give back the raw bytes");
            return;
        }
    }
    for (auto _ : state) {
        // Uninitialised, like the storage decompress_lrs reserves: no memset in this figure either.
        const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(s.raw.size());
        if (!lz4_decode(s, out.get())) {
            state.SkipWithError("LZ4_decompress_safe failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    report(state, s, s.lz4.size());
}

void record_sizes(benchmark::internal::Benchmark* b) {
    // Each size comes back to the benchmark as `state.range(0)`.
    for (const std::int64_t size : {small_record, medium_record, large_record}) b->Arg(size);
}

BENCHMARK(BM_DecompressLrs)->Apply(record_sizes);
BENCHMARK(BM_DecompressReference)->Apply(record_sizes);
BENCHMARK(BM_DecompressLz4)->Apply(record_sizes);

}  // namespace
}  // namespace ondrelmoor_dat::bench
