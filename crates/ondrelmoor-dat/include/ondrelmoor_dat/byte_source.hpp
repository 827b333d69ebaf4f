// ByteSource: where an archive's bytes come from (a file, memory, or a caller's own reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

/// Positioned reads from something of fixed length. The reader reaches an archive only through
/// this seam, so a file, a memory image and a binding's own read callback all give the same
/// records and the same errors.
///
/// Implementations must allow `read_at` from several threads at once: an open archive is
/// shared between threads without a lock.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    /// The number of bytes the source holds, fixed when it was made.
    [[nodiscard]] virtual std::uint64_t length() const = 0;

    /// Fills `parts` in order with the bytes from absolute `offset` on, until every part is full
    /// or the source ends; returns how many bytes were stored. Ending early is not an error here:
    /// the caller decides what a short read means. An error means the bytes could not be read.
    [[nodiscard]] virtual std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                                      std::span<const std::span<std::uint8_t>> parts) const = 0;

    /// All of the source's bytes, when they already lie in memory (an image, a mapping), so that
    /// readers can take them without a call per read; empty otherwise. Must agree with `read_at`.
    [[nodiscard]] virtual std::span<const std::uint8_t> contiguous() const { return {}; }
};

}  // namespace ondrelmoor_dat
