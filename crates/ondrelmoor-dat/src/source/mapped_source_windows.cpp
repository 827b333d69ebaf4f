// MappedSource on Windows: CreateFileMappingW, MapViewOfFile, UnmapViewOfFile.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "source/mapped_source.hpp"
#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

// Maps the file in two steps, a mapping object and then a view of it, and serves each read as a
// copy out of that view. The mapping handle is closed within map(), so the view is all that the
// destructor has to release.
std::expected<std::unique_ptr<MappedSource>, IoError> MappedSource::map(const FileDescriptor& file,
                                                                        std::uint64_t length) {
    if (length == 0) return std::unique_ptr<MappedSource>(new MappedSource(nullptr, 0));  // cannot be mapped
    if (length > SIZE_MAX) return std::unexpected(IoError::from_windows_error(ERROR_FILE_TOO_LARGE));
    // Zero for both size halves makes the mapping as large as the file is now.
    HANDLE mapping = ::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return std::unexpected(IoError::from_windows_error(::GetLastError()));
    void* at = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    // Taken before CloseHandle, which may overwrite the last error; it is used only when the view
    // failed.
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);  // the view keeps the mapping alive
    if (at == nullptr) return std::unexpected(IoError::from_windows_error(error));
    return std::unique_ptr<MappedSource>(new MappedSource(static_cast<const std::uint8_t*>(at), length));
}

MappedSource::~MappedSource() {
    if (bytes_ != nullptr) ::UnmapViewOfFile(bytes_);
}

std::expected<std::size_t, IoError> MappedSource::read_at(std::uint64_t offset,
                                                          std::span<const std::span<std::uint8_t>> parts) const {
    return copy_from_memory(contiguous(), offset, parts);
}

}  // namespace ondrelmoor_dat
