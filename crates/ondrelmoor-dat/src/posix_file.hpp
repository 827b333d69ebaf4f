#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include <sys/uio.h>

#include "ondrelmoor_dat/error.hpp"

// Thin wrappers over the POSIX calls the reader needs, turning errno into IoError values and
// retrying reads that a signal interrupted.
namespace ondrelmoor_dat::posix_file {

[[nodiscard]] std::expected<int, IoError> open_read_only(const std::filesystem::path& path);
void close(int fd);

[[nodiscard]] std::expected<void, IoError> seek_to(int fd, std::uint64_t offset);
[[nodiscard]] std::expected<std::uint64_t, IoError> position(int fd);
[[nodiscard]] std::expected<std::uint64_t, IoError> length(int fd);

struct PartialRead {
    std::size_t count = 0;
    std::optional<IoError> error;  // set when an error, not the end of the file, stopped the read
};

/// Sequential reads from the current position until `out` is full, the file ends or a read fails.
[[nodiscard]] PartialRead read_up_to(int fd, std::span<std::uint8_t> out);

/// Fills `out` from the absolute `offset` without touching the file position. Running into the
/// end of the file is the "failed to fill whole buffer" error.
[[nodiscard]] std::expected<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

/// Fills the buffers in order from the absolute `offset` until they are full or the file ends;
/// returns how many bytes were read. The buffers are consumed as they fill.
[[nodiscard]] std::expected<std::size_t, IoError> read_vectored_at(int fd, std::uint64_t offset,
                                                                   std::span<struct iovec> buffers);

}  // namespace ondrelmoor_dat::posix_file
