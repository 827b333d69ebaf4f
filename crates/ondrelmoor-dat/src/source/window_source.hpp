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
/// only moves forward, keeping at most a quarter of itself behind the read that moved it, so
/// refills read no more than 4/3 of the file and one window.
///
/// For one thread: the window changes on reads.
class WindowSource final : public ByteSource {
public:
    WindowSource(const ByteSource& base, std::size_t window_size);

    [[nodiscard]] std::uint64_t length() const override { return base_.length(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override;

private:
    const ByteSource& base_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t window_size_;
    mutable std::uint64_t start_ = 0;
    mutable std::size_t filled_ = 0;
};

}  // namespace ondrelmoor_dat
