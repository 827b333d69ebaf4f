// FileDescriptor: open, seek, length and vectored positioned reads over POSIX calls.
#include "source/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ondrelmoor_dat {

namespace {

// preadv takes at most this many parts a call; longer lists are read in several calls.
constexpr std::size_t parts_per_call = 64;

}  // namespace

// A signal can interrupt the open before it yields a descriptor, so EINTR alone is retried; any
// other errno is returned as an error.
std::expected<FileDescriptor, IoError> FileDescriptor::open_read_only(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return FileDescriptor(fd);
}

// Closes the descriptor held so far, if there is one, before taking the new one; passing -1 just
// closes.
void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);  // nothing useful can be done about a failed close of a read-only file
    fd_ = fd;
}

std::expected<void, IoError> FileDescriptor::seek_to(std::uint64_t offset) const {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<std::uint64_t, IoError> FileDescriptor::position() const {
    // Seeking by zero from the current position reports it without moving it.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(at);
}

std::expected<std::uint64_t, IoError> FileDescriptor::length() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(status.st_size);
}

// Each round builds a vector list from the first unfilled byte, reads once, then advances
// next_part and into_part by what arrived, so a short read simply leads to another round.
std::expected<std::size_t, IoError> FileDescriptor::read_at(std::uint64_t offset,
                                                            std::span<const std::span<std::uint8_t>> parts) const {
    std::size_t total = 0;
    std::size_t next_part = 0;
    std::size_t into_part = 0;  // bytes of parts[next_part] already filled
    std::array<iovec, parts_per_call> vectors;
    while (true) {
        // Passing over full and empty parts means the first vector always has room, so a result of
        // zero can only mean the end of the file.
        while (next_part < parts.size() && into_part == parts[next_part].size()) {
            ++next_part;
            into_part = 0;
        }
        if (next_part == parts.size()) return total;

        std::size_t count = 0;
        for (std::size_t k = next_part; k < parts.size() && count < vectors.size(); ++k) {
            // Only the first part of a round can be partly filled; the later ones are taken whole.
            const std::size_t skip = k == next_part ? into_part : 0;
            vectors[count++] = {parts[k].data() + skip, parts[k].size() - skip};
        }
        const ssize_t got = ::preadv(fd_, vectors.data(), static_cast<int>(count), static_cast<off_t>(offset + total));
        if (got < 0) {
            // Nothing was counted, so the next round repeats the same request.
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        if (got == 0) return total;
        total += static_cast<std::size_t>(got);
        // For parts of 4 and 8 bytes and a read of 10, the first takes 4 and the second 6; the
        // next round asks for the last 2 bytes at offset + 10.
        for (auto left = static_cast<std::size_t>(got); left > 0;) {
            const std::size_t used = std::min(left, parts[next_part].size() - into_part);
            into_part += used;
            left -= used;
            if (into_part == parts[next_part].size()) {
                ++next_part;
                into_part = 0;
            }
        }
    }
}

}  // namespace ondrelmoor_dat
