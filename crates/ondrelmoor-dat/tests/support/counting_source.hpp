// CountingSource: an archive image in memory that counts the reads made of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "ondrelmoor_dat/byte_source.hpp"

namespace ondrelmoor_dat::testing {

/// Cost is asserted by counting reads through the seam, never by timing them.
class CountingSource final : public ByteSource {
public:
    struct Counters {
        std::atomic<std::uint64_t> reads{0};
        std::atomic<std::uint64_t> bytes{0};  // bytes asked for, whether the image held them or not
    };

    CountingSource(std::vector<std::uint8_t> image, std::shared_ptr<Counters> counters)
        : image_(std::move(image)), counters_(std::move(counters)) {}

    [[nodiscard]] std::uint64_t length() const override { return image_.size(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        counters_->reads += 1;
        std::size_t total = 0;
        for (const auto part : parts) {
            counters_->bytes += part.size();
            const std::uint64_t at = offset + total;
            const std::size_t count = at >= image_.size() ? 0 : std::min<std::size_t>(part.size(), image_.size() - at);
            if (count != 0) std::memcpy(part.data(), image_.data() + at, count);
            total += count;
            if (count < part.size()) break;
        }
        return total;
    }

private:
    std::vector<std::uint8_t> image_;
    std::shared_ptr<Counters> counters_;
};

}  // namespace ondrelmoor_dat::testing
