// MappedSource: mmap, copies out of the mapping, munmap.
#include "source/mapped_source.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

// Maps the file once and serves each read as a copy out of the mapping, which lasts until the
// destructor unmaps it. An empty file gets a null pointer and no mapping.
std::expected<std::unique_ptr<MappedSource>, IoError> MappedSource::map(const FileDescriptor& file,
                                                                        std::uint64_t length) {
    if (length == 0) return std::unique_ptr<MappedSource>(new MappedSource(nullptr, 0));
    // Where size_t is narrower than 64 bits, the cast below would cut a longer length short.
    if (length > SIZE_MAX) return std::unexpected(IoError::from_errno(EFBIG));
    void* at = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, file.get(), 0);
    if (at == MAP_FAILED) return std::unexpected(IoError::from_errno(errno));
    return std::unique_ptr<MappedSource>(new MappedSource(static_cast<const std::uint8_t*>(at), length));
}

MappedSource::~MappedSource() {
    // Null marks the empty file, which has nothing to unmap.
    if (bytes_ != nullptr) ::munmap(const_cast<std::uint8_t*>(bytes_), static_cast<std::size_t>(length_));
}

std::expected<std::size_t, IoError> MappedSource::read_at(std::uint64_t offset,
                                                          std::span<const std::span<std::uint8_t>> parts) const {
    return copy_from_memory(contiguous(), offset, parts);
}

}  // namespace ondrelmoor_dat
