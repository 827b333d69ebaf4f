// FileDescriptor: the one owner of an open file (a POSIX descriptor, or a Windows handle), and the
// calls the reader makes on it.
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
/// and turn errno (on Windows, GetLastError) into `IoError`.
class FileDescriptor {
public:
#ifdef _WIN32
    using Native = void*;  // a HANDLE; null when there is none
    static constexpr Native none = nullptr;
#else
    using Native = int;
    static constexpr Native none = -1;
#endif

    /// Read-only and close-on-exec (on Windows: not inheritable, and sharing read, write and
    /// delete, as a POSIX open would), so that a child process started later never inherits it.
    [[nodiscard]] static std::expected<FileDescriptor, IoError> open_read_only(const std::filesystem::path& path);

    FileDescriptor() = default;
    explicit FileDescriptor(Native fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, none)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, none));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(none); }

    [[nodiscard]] Native get() const { return fd_; }

    [[nodiscard]] std::expected<void, IoError> seek_to(std::uint64_t offset) const;
    [[nodiscard]] std::expected<std::uint64_t, IoError> position() const;
    [[nodiscard]] std::expected<std::uint64_t, IoError> length() const;

    /// Fills `parts` in order from absolute `offset` until they are full or the file ends, without
    /// using or moving the file position; returns how many bytes were read.
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                              std::span<const std::span<std::uint8_t>> parts) const;

private:
    void reset(Native fd);

    Native fd_ = none;
};

}  // namespace ondrelmoor_dat
