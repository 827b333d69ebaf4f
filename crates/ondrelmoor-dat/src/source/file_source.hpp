// FileSource: an archive read with positioned reads of an open file, the default source.
#pragma once

#include <utility>

#include "ondrelmoor_dat/byte_source.hpp"
#include "source/file_descriptor.hpp"

namespace ondrelmoor_dat {

/// Reads never use or move the file position, so any number of threads may read at once.
class FileSource final : public ByteSource {
public:
    FileSource(FileDescriptor file, std::uint64_t length) : file_(std::move(file)), length_(length) {}

    [[nodiscard]] std::uint64_t length() const override { return length_; }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        return file_.read_at(offset, parts);
    }

private:
    FileDescriptor file_;
    std::uint64_t length_;  // as seen when opened: a file that grows later keeps its old end
};

}  // namespace ondrelmoor_dat
