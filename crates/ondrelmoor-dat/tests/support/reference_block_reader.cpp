// A plain block-by-block chain reader, the reference for the fast one.
#include "support/reference_block_reader.hpp"

#include <string>

namespace ondrelmoor_dat::testing {

namespace {

// Copies `count` bytes at `at` of the image, as an exact positioned read would.
bool read_at(std::span<const std::uint8_t> image, std::uint64_t at, std::uint8_t* out, std::uint64_t count) {
    // The first test keeps the subtraction in the second from wrapping, and subtracting avoids an
    // at + count sum that could overflow.
    if (at > image.size() || count > image.size() - at) return false;
    for (std::uint64_t k = 0; k < count; ++k) out[k] = image[at + k];
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DatError> reference_read_file_data(std::span<const std::uint8_t> image,
                                                                           std::uint32_t block_size,
                                                                           std::uint32_t offset, std::uint32_t size) {
    if (size == 0) return std::vector<std::uint8_t>{};
    // Refuses an oversized request before the buffer is allocated, so the image's length bounds
    // the allocation.
    if (size > image.size()) return std::unexpected(IoError::fill_whole_buffer());
    std::vector<std::uint8_t> buffer(size);
    std::uint64_t current = offset;
    std::uint64_t filled = 0;
    std::uint64_t remaining = size;
    while (true) {
        std::uint8_t link[4];
        if (!read_at(image, current, link, 4)) return std::unexpected(IoError::fill_whole_buffer());
        const std::uint32_t next = static_cast<std::uint32_t>(link[0]) | static_cast<std::uint32_t>(link[1]) << 8 |
                                   static_cast<std::uint32_t>(link[2]) << 16 | static_cast<std::uint32_t>(link[3]) << 24;
        // A zero link marks the last block, whose payload is read in one piece without regard to
        // block_size. With block_size 1024 and size 3000, two linked blocks give 1020 bytes each
        // and the last gives 960.
        if (next == 0) {
            if (!read_at(image, current + 4, buffer.data() + filled, remaining)) {
                return std::unexpected(IoError::fill_whole_buffer());
            }
            return buffer;
        }
        // Checked only once a nonzero link has been seen, so a single-block file reads with any
        // block_size. Below 4 the subtraction that follows would wrap; at exactly 4 each chunk
        // would be empty and a cyclic chain would never end.
        if (block_size <= 4) {
            return std::unexpected(DatError::Corruption{"block_size " + std::to_string(block_size) +
                                                        " leaves no payload in the block at offset " +
                                                        std::to_string(current)});
        }
        const std::uint64_t chunk = std::min<std::uint64_t>(block_size - 4u, remaining);
        if (!read_at(image, current + 4, buffer.data() + filled, chunk)) {
            return std::unexpected(IoError::fill_whole_buffer());
        }
        remaining -= chunk;
        // Once the buffer is full the nonzero link is not followed. Since each round takes at
        // least one byte, the loop ends even when links form a cycle.
        if (remaining == 0) return buffer;
        filled += chunk;
        current = next;
    }
}

}  // namespace ondrelmoor_dat::testing
