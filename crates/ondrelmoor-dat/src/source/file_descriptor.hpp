// FileDescriptor: the one owner of an open POSIX file descriptor, and the calls the reader makes on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

/// Move-only; closes the descriptor when destroyed. Reads retry when a signal interrupts them
/// and turn errno into `IoError`.
class FileDescriptor {
public:
    /// Read-only and close-on-exec, so that a child process started later never inherits it.
    [[nodiscard]] static std::expected<FileDescriptor, IoError> open_read_only(const std::filesystem::path& path);

    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }

    [[nodiscard]] int get() const { return fd_; }

    [[nodiscard]] std::expected<void, IoError> seek_to(std::uint64_t offset) const;
    [[nodiscard]] std::expected<std::uint64_t, IoError> position() const;
    [[nodiscard]] std::expected<std::uint64_t, IoError> length() const;

    /// Fills `parts` in order from absolute `offset` until they are full or the file ends, without
    /// using or moving the file position; returns how many bytes were read.
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                              std::span<const std::span<std::uint8_t>> parts) const;

private:
    void reset(int fd);

    int fd_ = -1;
};

}  // namespace ondrelmoor_dat
