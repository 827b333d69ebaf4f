// Deterministic record-like bytes and fingerprints for the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondrelmoor_dat::bench {

/// A small deterministic generator (splitmix64), so that every run measures the same bytes.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    [[nodiscard]] std::uint64_t next();
    /// Uniform in [0, bound); bound must not be 0.
    [[nodiscard]] std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    /// Uniform in [low, high].
    [[nodiscard]] std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }
    /// Log-uniform in [low, high]: as many records of 100 bytes as of 10 KiB, like real archives.
    [[nodiscard]] std::size_t log_uniform(std::size_t low, std::size_t high);

private:
    std::uint64_t state_;
};

/// Record-like bytes that compress about as well as real client data does: runs of text built
/// from a fixed vocabulary alternate with arrays of fixed-layout structures (ids counting up,
/// quantised coordinates, a few flag values, zero padding). Random bytes would make the
/// decoders only copy literals; constant bytes would make them only copy matches.
[[nodiscard]] std::vector<std::uint8_t> make_corpus(std::size_t size, std::uint64_t seed);

/// FNV-1a, to check that a fetched record holds the bytes that were stored.
[[nodiscard]] std::uint64_t fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace ondrelmoor_dat::bench
