// MemorySource: an archive image that the caller keeps in memory.
#pragma once

#include <algorithm>
#include <cstring>

#include "ondrelmoor_dat/byte_source.hpp"

namespace ondrelmoor_dat {

/// `ByteSource::read_at` over bytes already in memory.
[[nodiscard]] inline std::size_t copy_from_memory(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                                  std::span<const std::span<std::uint8_t>> parts) {
    if (offset >= bytes.size()) return 0;
    auto rest = bytes.subspan(static_cast<std::size_t>(offset));
    std::size_t total = 0;
    for (const auto part : parts) {
        const std::size_t count = std::min(part.size(), rest.size());
        if (count != 0) std::memcpy(part.data(), rest.data(), count);
        total += count;
        rest = rest.subspan(count);
        if (rest.empty()) break;
    }
    return total;
}

/// Borrows the bytes: the caller keeps them alive and unchanged while the archive is open.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        return copy_from_memory(bytes_, offset, parts);
    }
    [[nodiscard]] std::span<const std::uint8_t> contiguous() const override { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace ondrelmoor_dat
