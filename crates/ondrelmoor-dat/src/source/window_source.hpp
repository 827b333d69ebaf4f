// WindowSource: sequential reading through a window, for visits that move front to back.
#pragma once

#include <array>
#include <memory>

#include "ondrelmoor_dat/byte_source.hpp"

namespace ondrelmoor_dat {

/// Serves reads from a window of the underlying source, refilled with one large read whenever a
/// read lies past its end, so that a caller moving through the file front to back reads it in
/// big sequential pieces. Other reads (behind the window, or across its end) go straight to the
/// underlying source, so every read gives exactly what the underlying source would. The window
/// only moves forward, keeping at most an eighth of itself behind the read that moved it, so
/// refills read no more than 8/7 of the file and one window.
///
/// For one thread: the window changes on reads.
class WindowSource final : public ByteSource {
public:
    WindowSource(const ByteSource& base, std::size_t window_size);

    [[nodiscard]] std::uint64_t length() const override { return base_.length(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override;

    /// The `length` bytes at `offset` where they lie in the window (refilled by the same rule as
    /// reads), valid until the next call; empty when they do not, and the caller must read them.
    [[nodiscard]] std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t length) const;

private:
    // Moves the window forward when a read of `wanted` bytes at `offset` lies past its end.
    void slide_to(std::uint64_t offset, std::uint64_t wanted) const;

    const ByteSource& base_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t window_size_;
    mutable std::uint64_t start_ = 0;
    mutable std::size_t filled_ = 0;
};

}  // namespace ondrelmoor_dat
