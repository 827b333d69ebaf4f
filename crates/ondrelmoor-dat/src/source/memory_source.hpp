// MemorySource: an archive image that the caller keeps in memory.
#pragma once

#include <algorithm>
#include <cstring>

#include "ondrelmoor_dat/byte_source.hpp"

namespace ondrelmoor_dat {

/// Borrows the bytes: the caller keeps them alive and unchanged while the archive is open.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        if (offset >= bytes_.size()) return 0;
        auto rest = bytes_.subspan(static_cast<std::size_t>(offset));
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

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace ondrelmoor_dat
