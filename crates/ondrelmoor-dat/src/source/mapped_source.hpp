// MappedSource: an archive file mapped into memory (opt-in; see OpenOptions::map for the caveat).
#pragma once

#include <memory>

#include "ondrelmoor_dat/byte_source.hpp"
#include "source/file_descriptor.hpp"

namespace ondrelmoor_dat {

class MappedSource final : public ByteSource {
public:
    /// Maps `length` bytes of the open file read-only; the descriptor may be closed afterwards.
    [[nodiscard]] static std::expected<std::unique_ptr<MappedSource>, IoError> map(const FileDescriptor& file,
                                                                                std::uint64_t length);
    ~MappedSource() override;

    [[nodiscard]] std::uint64_t length() const override { return length_; }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override;
    [[nodiscard]] std::span<const std::uint8_t> contiguous() const override {
        return {bytes_, static_cast<std::size_t>(length_)};
    }

private:
    MappedSource(const std::uint8_t* bytes, std::uint64_t length) : bytes_(bytes), length_(length) {}

    const std::uint8_t* bytes_;  // null for an empty file, which cannot be mapped
    std::uint64_t length_;
};

}  // namespace ondrelmoor_dat
