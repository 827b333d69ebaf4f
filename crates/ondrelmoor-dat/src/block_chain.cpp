// gather_chain: a record's bytes from its block chain, several adjacent blocks a read.
#include "block_chain.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "little_endian.hpp"

namespace ondrelmoor_dat {

namespace {

constexpr std::uint64_t link_word_size = 4;
// Blocks gathered by one read, assuming the chain runs through adjacent blocks: the first read
// takes every block the record needs (most chains are contiguous, and a system call costs as much
// as copying tens of kilobytes); after a link that leaves the run, runs start again at one block
// and double each time the chain does continue next door, never speculating further than the
// run before confirmed. So a contiguous chain costs one read, a fragmented one a read a block,
// and no chain more than about three times its own bytes.
constexpr std::size_t run_after_a_jump = 1;
constexpr std::size_t max_run_blocks = 256;

std::unexpected<DatError> end_of_file() { return std::unexpected(DatError(IoError::fill_whole_buffer())); }

// Per thread rather than on the stack: filling 8 KiB of fresh span objects on every call would
// cost more than the copying of a small record.
struct RunScratch {
    std::array<std::uint8_t, max_run_blocks * link_word_size> links;
    std::array<std::span<std::uint8_t>, 2 * max_run_blocks> parts;
};
thread_local RunScratch scratch;

// The same walk over bytes already in memory: no reads to save, so one block at a time, with the
// checks in the order the reading walk below meets them.
std::expected<void, DatError> gather_from_memory(std::span<const std::uint8_t> file, std::uint64_t payload,
                                                 std::uint32_t block_size, std::uint32_t offset,
                                                 std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    const std::uint64_t size = out.size();
    const std::uint64_t length = file.size();
    std::uint64_t current = offset;
    std::uint64_t filled = 0;
    while (true) {
        if (current + link_word_size > length) return end_of_file();
        const std::uint32_t next = load_u32_le(file.data() + current);
        const std::uint64_t left = size - filled;
        if (next == 0) {
            if (claims) {
                if (auto taken = claims->claim(current, link_word_size + left); !taken) return taken;
            }
            if (current + link_word_size + left > length) return end_of_file();
            std::memcpy(out.data() + filled, file.data() + current + link_word_size, static_cast<std::size_t>(left));
            return {};
        }
        if (payload == 0) {
            return std::unexpected(DatError::Corruption{"block_size " + std::to_string(block_size) +
                                                        " leaves no payload in the block at offset " +
                                                        std::to_string(current)});
        }
        const std::uint64_t chunk = std::min(payload, left);
        if (current + link_word_size + chunk > length) return end_of_file();
        if (claims) {
            if (auto taken = claims->claim(current, link_word_size + chunk); !taken) return taken;
        }
        std::memcpy(out.data() + filled, file.data() + current + link_word_size, static_cast<std::size_t>(chunk));
        filled += chunk;
        if (filled == size) return {};
        current = next;
    }
}

}  // namespace

// The outcome is that of reading one link word and then one payload at a time (the chain's
// contents are never checked; a zero link ends it and the rest lies contiguously after that
// block's link word). Only the number of reads differs: each read fetches a block's link word
// together with its payload, and a run of blocks assumed adjacent together. A link that breaks
// the run leaves the later, speculatively read payloads to be overwritten, since every byte of
// the record has one fixed place in `out` whichever block supplies it. Each read confirms at
// least one block of the chain before the next, so no chain shape costs more than one read a
// block (plus one retry after a failed speculative read).
std::expected<void, DatError> gather_chain(const ByteSource& source, std::uint32_t block_size, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    const std::uint64_t size = out.size();
    if (size == 0) return {};
    // Distinct blocks can never supply more bytes than the source holds; only a chain that
    // loops could, so a larger size is answered at once, with the end-of-file error that
    // reading such a record from a short file gives anyway.
    if (size > source.length()) return end_of_file();

    const std::uint64_t block = block_size;
    const std::uint64_t payload = block > link_word_size ? block - link_word_size : 0;
    if (const auto file = source.contiguous(); !file.empty()) {
        return gather_from_memory(file, payload, block_size, offset, out, claims);
    }
    auto& links = scratch.links;
    auto& parts = scratch.parts;

    std::uint64_t current = offset;
    std::uint64_t filled = 0;
    std::size_t run = max_run_blocks;
    while (true) {
        const std::uint64_t remaining = size - filled;
        const std::size_t blocks =
            payload == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(run, (remaining + payload - 1) / payload));
        for (std::size_t j = 0; j < blocks; ++j) {
            const std::uint64_t chunk = std::min(payload, remaining - j * payload);
            parts[2 * j] = {links.data() + j * link_word_size, link_word_size};
            parts[2 * j + 1] = out.subspan(static_cast<std::size_t>(filled + j * payload), static_cast<std::size_t>(chunk));
        }
        auto got = source.read_at(current, std::span(parts).first(2 * blocks));
        if (!got) {
            // A failing read past a speculated block may concern a block the chain never uses.
            if (blocks > 1) {
                run = 1;
                continue;
            }
            return std::unexpected(std::move(got.error()));
        }

        for (std::size_t j = 0; j < blocks; ++j) {
            const std::uint64_t block_start = j * block;
            if (*got < block_start + link_word_size) return end_of_file();
            const std::uint32_t next = load_u32_le(links.data() + j * link_word_size);
            const std::uint64_t left = size - filled;
            const std::uint64_t chunk = std::min(payload, left);
            const std::uint64_t here = current + block_start;
            if (next == 0) {
                // The end of the chain: whatever is missing lies contiguously from this payload on.
                if (claims) {
                    if (auto taken = claims->claim(here, link_word_size + left); !taken) return taken;
                }
                const std::uint64_t have = std::min(chunk, *got - block_start - link_word_size);
                if (have == left) return {};
                const std::array<std::span<std::uint8_t>, 1> rest{
                    out.subspan(static_cast<std::size_t>(filled + have), static_cast<std::size_t>(left - have))};
                auto tail = source.read_at(here + link_word_size + have, rest);
                if (!tail) return std::unexpected(std::move(tail.error()));
                if (*tail < left - have) return end_of_file();
                return {};
            }
            if (payload == 0) {
                return std::unexpected(DatError::Corruption{"block_size " + std::to_string(block_size) +
                                                            " leaves no payload in the block at offset " +
                                                            std::to_string(here)});
            }
            if (*got < block_start + link_word_size + chunk) return end_of_file();
            if (claims) {
                if (auto taken = claims->claim(here, link_word_size + chunk); !taken) return taken;
            }
            filled += chunk;
            // The link word of the block that completes the record is not followed.
            if (filled == size) return {};
            if (next != here + block) {
                current = next;
                run = run_after_a_jump;
                break;
            }
            if (j + 1 == blocks) {
                current = next;
                run = std::min(run * 2, max_run_blocks);
            }
        }
    }
}

}  // namespace ondrelmoor_dat
