#include <string>

#include "ondrelmoor_dat/lib.hpp"
#include "posix_file.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::uint32_t link_word_size = 4;

std::uint32_t load_u32(const std::array<std::uint8_t, 4>& b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::read_file_data(std::uint32_t offset,
                                                                             std::uint32_t size) const {
    if (size == 0) return std::vector<std::uint8_t>{};
    // Distinct blocks can never supply more bytes than the file holds; only a chain that loops
    // could, so a larger size is answered before anything is allocated, with the end-of-file
    // error that reading such a record from a short file gives anyway.
    if (size > file_length_) return std::unexpected(IoError::fill_whole_buffer());

    std::vector<std::uint8_t> buffer(size);
    std::span<std::uint8_t> missing(buffer);
    std::uint64_t current = offset;
    while (true) {
        std::array<std::uint8_t, link_word_size> link_bytes{};
        if (auto read = posix_file::read_exact_at(fd_, current, link_bytes); !read) {
            return std::unexpected(std::move(read.error()));
        }
        const std::uint32_t next = load_u32(link_bytes);
        if (next == 0) {
            // The end of the chain: whatever is missing lies contiguously from this payload on.
            if (auto read = posix_file::read_exact_at(fd_, current + link_word_size, missing); !read) {
                return std::unexpected(std::move(read.error()));
            }
            return buffer;
        }
        if (header_.block_size <= link_word_size) {
            return std::unexpected(DatError::Corruption{"block_size " + std::to_string(header_.block_size) +
                                                        " leaves no payload in the block at offset " +
                                                        std::to_string(current)});
        }
        const std::size_t chunk = std::min<std::size_t>(header_.block_size - link_word_size, missing.size());
        if (auto read = posix_file::read_exact_at(fd_, current + link_word_size, missing.first(chunk)); !read) {
            return std::unexpected(std::move(read.error()));
        }
        missing = missing.subspan(chunk);
        // The link word of the block that completes the record is not followed.
        if (missing.empty()) return buffer;
        current = next;
    }
}

}  // namespace ondrelmoor_dat
