// MappedSource under WASI: no mapping to be had, so asking for one is an error of its own.
#include "source/mapped_source.hpp"

#include <cerrno>

#include "source/memory_source.hpp"

namespace ondrelmoor_dat {

// wasi-libc's mmap emulation would read the whole file into memory, which is what a caller who
// asks for a mapping wants to avoid; positioned reads (the default) work there.
std::expected<std::unique_ptr<MappedSource>, IoError> MappedSource::map(const FileDescriptor&, std::uint64_t) {
    return std::unexpected(IoError::from_errno(ENOTSUP));
}

MappedSource::~MappedSource() = default;

std::expected<std::size_t, IoError> MappedSource::read_at(std::uint64_t offset,
                                                          std::span<const std::span<std::uint8_t>> parts) const {
    return copy_from_memory(contiguous(), offset, parts);
}

}  // namespace ondrelmoor_dat
