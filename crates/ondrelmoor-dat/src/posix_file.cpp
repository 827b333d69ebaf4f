/*
 * Wraps POSIX file calls so that failures come back as `IoError` values built from errno. Callers
 * hold a plain descriptor from `open_read_only` and must hand it to `close` themselves. `seek_to`,
 * `position` and `read_up_to` work through the descriptor's shared file position, while the two
 * positioned reads take an absolute offset and leave it alone. The reads loop because the system
 * may deliver fewer bytes than asked, and they differ in how they report the end of the file.
 */
#include "posix_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <climits>
#include <unistd.h>

#include <algorithm>

namespace ondrelmoor_dat::posix_file {

std::expected<int, IoError> open_read_only(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return fd;
}

// A negative descriptor is ignored, so one that was never opened can be passed.
void close(int fd) {
    if (fd >= 0) ::close(fd);  // nothing useful can be done about a failed close of a read-only file
}

std::expected<void, IoError> seek_to(int fd, std::uint64_t offset) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<std::uint64_t, IoError> position(int fd) {
    // Moving by zero from the current position changes nothing and returns where it is.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(at);
}

std::expected<std::uint64_t, IoError> length(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(status.st_size);
}

// Bytes read before an error stay counted, so `count` is valid even when `error` is set.
PartialRead read_up_to(int fd, std::span<std::uint8_t> out) {
    PartialRead result;
    while (result.count < out.size()) {
        const ssize_t got = ::read(fd, out.data() + result.count, out.size() - result.count);
        if (got > 0) {
            result.count += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // End of file: a short count with no error.
            break;
        } else if (errno != EINTR) {
            result.error = IoError::from_errno(errno);
            break;
        }
    }
    return result;
}

std::expected<void, IoError> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // An interrupted call matches no branch below and is repeated with `done` unchanged.
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            return std::unexpected(IoError::fill_whole_buffer());
        } else if (errno != EINTR) {
            return std::unexpected(IoError::from_errno(errno));
        }
    }
    return {};
}

std::expected<std::size_t, IoError> read_vectored_at(int fd, std::uint64_t offset, std::span<struct iovec> buffers) {
    std::size_t total = 0;
    while (!buffers.empty()) {
        // One call accepts at most IOV_MAX buffers; later rounds take the rest.
        const int count = static_cast<int>(std::min<std::size_t>(buffers.size(), IOV_MAX));
        const ssize_t got = ::preadv(fd, buffers.data(), count, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // The end of the file is no error here, so the caller must compare the total with what it
        // asked for.
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
        // Drops filled and empty buffers and advances a partly filled one. With lengths 4, 0, 8
        // and 6 bytes read, the first two go and the third moves on by 2, leaving 6.
        for (auto left = static_cast<std::size_t>(got); left > 0 || (!buffers.empty() && buffers.front().iov_len == 0);) {
            iovec& front = buffers.front();
            const std::size_t used = std::min(left, front.iov_len);
            front.iov_base = static_cast<std::uint8_t*>(front.iov_base) + used;
            front.iov_len -= used;
            left -= used;
            if (front.iov_len == 0) buffers = buffers.subspan(1);
            if (buffers.empty()) break;
        }
    }
    return total;
}

}  // namespace ondrelmoor_dat::posix_file
