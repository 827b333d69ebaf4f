// FileDescriptor on Windows: CreateFileW, and positioned reads through OVERLAPPED offsets.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "source/file_descriptor.hpp"

namespace ondrelmoor_dat {

namespace {

// One ReadFile moves at most a DWORD of bytes; stay well below it.
constexpr std::size_t max_per_call = std::size_t{1} << 30;

// Runs of small parts (a block's link word and its payload) are read with one call into this
// much stack and spread over the parts afterwards: Windows has no vectored positioned read for
// ordinary handles, and a call per part would double the calls of every chain read.
constexpr std::size_t gather_size = 16 * 1024;

IoError last_error() { return IoError::from_windows_error(::GetLastError()); }

// One positioned read. The OVERLAPPED offset makes the call independent of the file pointer, so
// threads sharing the handle never disturb each other. Returns 0 at the end of the file.
std::expected<std::size_t, IoError> read_once(HANDLE file, std::uint64_t offset, std::uint8_t* into,
                                              std::size_t count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (::ReadFile(file, into, static_cast<DWORD>(std::min(count, max_per_call)), &got, &at) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(IoError::from_windows_error(error));
    }
    return got;
}

}  // namespace

std::expected<FileDescriptor, IoError> FileDescriptor::open_read_only(const std::filesystem::path& path) {
    // path.c_str() is the UTF-16 path, so names beyond the ANSI code page open as they are.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return FileDescriptor(file);
}

void FileDescriptor::reset(Native fd) {
    if (fd_ != none) ::CloseHandle(fd_);  // nothing useful can be done about a failed close of a read-only file
    fd_ = fd;
}

std::expected<void, IoError> FileDescriptor::seek_to(std::uint64_t offset) const {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (::SetFilePointerEx(fd_, to, nullptr, FILE_BEGIN) == 0) return std::unexpected(last_error());
    return {};
}

std::expected<std::uint64_t, IoError> FileDescriptor::position() const {
    LARGE_INTEGER at{};
    if (::SetFilePointerEx(fd_, LARGE_INTEGER{}, &at, FILE_CURRENT) == 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(at.QuadPart);
}

std::expected<std::uint64_t, IoError> FileDescriptor::length() const {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(fd_, &size) == 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::size_t, IoError> FileDescriptor::read_at(std::uint64_t offset,
                                                            std::span<const std::span<std::uint8_t>> parts) const {
    std::size_t total = 0;
    std::array<std::uint8_t, gather_size> gathered;
    for (std::size_t k = 0; k < parts.size();) {
        // As many whole parts as fit in the stack buffer, when that is more than one.
        std::size_t run_end = k;
        std::size_t run_bytes = 0;
        while (run_end < parts.size() && run_bytes + parts[run_end].size() <= gathered.size()) {
            run_bytes += parts[run_end++].size();
        }
        if (run_end - k >= 2) {
            std::size_t got_bytes = 0;
            while (got_bytes < run_bytes) {
                auto got = read_once(fd_, offset + total + got_bytes, gathered.data() + got_bytes, run_bytes - got_bytes);
                if (!got) return std::unexpected(std::move(got.error()));
                if (*got == 0) break;
                got_bytes += *got;
            }
            std::size_t spread = 0;
            for (; k < run_end && spread < got_bytes; ++k) {
                const std::size_t count = std::min(parts[k].size(), got_bytes - spread);
                if (count != 0) std::memcpy(parts[k].data(), gathered.data() + spread, count);
                spread += count;
            }
            total += got_bytes;
            if (got_bytes < run_bytes) return total;
            continue;
        }
        const std::span<std::uint8_t> part = parts[k];
        std::size_t into_part = 0;
        while (into_part < part.size()) {
            auto got = read_once(fd_, offset + total, part.data() + into_part, part.size() - into_part);
            if (!got) return std::unexpected(std::move(got.error()));
            if (*got == 0) return total;
            into_part += *got;
            total += *got;
        }
        ++k;
    }
    return total;
}

}  // namespace ondrelmoor_dat
