#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <string>

#include "little_endian.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "posix_file.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::uint64_t link_word_size = 4;
// Blocks gathered by one system call, assuming the chain runs through adjacent blocks: the run
// starts at two (a system call costs as much as copying tens of kilobytes, so reading one block
// too many is cheap) and doubles each time the chain does continue next door, so a fragmented
// chain costs one call a block and a contiguous one a few calls in all.
constexpr std::size_t first_run_blocks = 2;
constexpr std::size_t max_run_blocks = 256;

std::unexpected<DatError> end_of_file() { return std::unexpected(DatError(IoError::fill_whole_buffer())); }

}  // namespace

// The outcome is that of reading one link word and then one payload at a time (the chain's
// contents are never checked; a zero link ends it and the rest lies contiguously after that
// block's link word). Only the number of system calls differs: each call fetches a block's link
// word together with its payload, and a run of blocks assumed adjacent together. A link that
// breaks the run simply leaves the later, speculatively read payloads to be overwritten, since
// every byte of the record has one fixed place in the buffer whichever block supplies it.
std::expected<std::vector<std::uint8_t>, DatError> DatDatabase::read_file_data(std::uint32_t offset,
                                                                             std::uint32_t size) const {
    std::vector<std::uint8_t> buffer;
    if (auto read = read_file_data_into(offset, size, buffer); !read) return std::unexpected(std::move(read.error()));
    return buffer;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::uint32_t size,
                                                               std::vector<std::uint8_t>& buffer) const {
    if (size == 0) {
        buffer.clear();
        return {};
    }
    // Distinct blocks can never supply more bytes than the file holds; only a chain that loops
    // could, so a larger size is answered before anything is allocated, with the end-of-file
    // error that reading such a record from a short file gives anyway.
    if (size > file_length_) return end_of_file();

    const std::uint64_t block = header_.block_size;
    const std::uint64_t payload = block > link_word_size ? block - link_word_size : 0;
    // A reused buffer keeps its old bytes: only its growth is zeroed, and every byte up to `size`
    // is written before success is reported.
    buffer.resize(size);
    std::array<std::uint8_t, max_run_blocks * link_word_size> links{};
    std::array<iovec, 2 * max_run_blocks> parts{};

    std::uint64_t current = offset;
    std::uint64_t filled = 0;
    std::size_t run = first_run_blocks;
    while (true) {
        const std::uint64_t remaining = size - filled;
        const std::size_t blocks =
            payload == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(run, (remaining + payload - 1) / payload));
        for (std::size_t j = 0; j < blocks; ++j) {
            const std::uint64_t chunk = std::min(payload, remaining - j * payload);
            parts[2 * j] = {links.data() + j * link_word_size, link_word_size};
            parts[2 * j + 1] = {buffer.data() + filled + j * payload, chunk};
        }
        auto got = posix_file::read_vectored_at(fd_, current, std::span(parts).first(2 * blocks));
        if (!got) {
            // A failing read past a speculated block may concern a block the chain never uses.
            if (blocks > 1) {
                run = 1;
                continue;
            }
            return std::unexpected(std::move(got.error()));
        }

        bool continues_next_door = true;
        for (std::size_t j = 0; j < blocks && continues_next_door; ++j) {
            const std::uint64_t block_start = j * block;
            if (*got < block_start + link_word_size) return end_of_file();
            const std::uint32_t next = load_u32_le(links.data() + j * link_word_size);
            const std::uint64_t left = size - filled;
            const std::uint64_t chunk = std::min(payload, left);
            const std::uint64_t here = current + block_start;
            if (next == 0) {
                // The end of the chain: whatever is missing lies contiguously from this payload on.
                const std::uint64_t have = std::min(chunk, *got - block_start - link_word_size);
                std::array<iovec, 1> rest{{{buffer.data() + filled + have, left - have}}};
                auto tail = posix_file::read_vectored_at(fd_, here + link_word_size + have, rest);
                if (!tail) return std::unexpected(std::move(tail.error()));
                if (*tail < left - have) return end_of_file();
                return {};
            }
            if (payload == 0) {
                return std::unexpected(DatError::Corruption{"block_size " + std::to_string(header_.block_size) +
                                                            " leaves no payload in the block at offset " +
                                                            std::to_string(here)});
            }
            if (*got < block_start + link_word_size + chunk) return end_of_file();
            filled += chunk;
            // The link word of the block that completes the record is not followed.
            if (filled == size) return {};
            if (next == here + block) {
                if (j + 1 == blocks) {
                    current = next;
                    run = std::min(run * 2, max_run_blocks);
                }
            } else {
                current = next;
                run = first_run_blocks;
                continues_next_door = false;
            }
        }
    }
}

}  // namespace ondrelmoor_dat
