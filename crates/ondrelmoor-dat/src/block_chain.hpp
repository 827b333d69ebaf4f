// A record's chain of storage blocks: the one walker that every read of a chain goes through.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "byte_peek.hpp"
#include "little_endian.hpp"
#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

/// Told of every byte range a chain turns out to use (a block's link word with the payload bytes
/// taken from it, or the contiguous rest after a zero link) before those bytes count. The
/// directory walk uses it to refuse bytes that serve two nodes; an error ends the read with it.
class ChainRangeClaims {
public:
    virtual ~ChainRangeClaims() = default;
    [[nodiscard]] virtual std::expected<void, DatError> claim(std::uint64_t start, std::uint64_t length) = 0;
};

/// Where a chain lies: the archive's block size and the length of its source.
struct ChainGeometry {
    std::uint32_t block_size;
    std::uint64_t length;

    static constexpr std::uint64_t link_word_size = 4;
    [[nodiscard]] std::uint64_t payload() const { return block_size > link_word_size ? block_size - link_word_size : 0; }
};

namespace chain_detail {

// Blocks fetched ahead by one read, assuming the chain runs through adjacent blocks: the first
// read takes every block the record needs (most chains are contiguous); after a link that leaves
// the run, a read fetches no more blocks ahead than the chain has since shown adjacent, so a
// fragmented chain costs a read a block and no chain more than about three times its own bytes.
constexpr std::uint64_t max_run_blocks = 256;
constexpr std::uint64_t max_ahead_bytes = std::uint64_t{1} << 30;  // a hint only; any peek fetches less

inline std::unexpected<DatError> end_of_file() { return std::unexpected(DatError(IoError::fill_whole_buffer())); }

// A sink that can say where its next bytes go (a gathering buffer), and a peek that can read
// straight there: bytes that do not fit the peek's view are then read into place in one read,
// rather than a read per view-sized piece.
template <typename Sink>
concept PlacingSink = requires(Sink& sink, std::size_t count) {
    { sink.place(count) } -> std::same_as<std::span<std::uint8_t>>;
    sink.advance(count);
};
template <typename Peek>
concept ReadsInPlace = requires(Peek& peek, std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) {
    { peek.read_into(offset, parts) } -> std::same_as<std::expected<std::size_t, DatError>>;
};
template <typename Peek, typename Sink>
concept InPlace = PlacingSink<Sink> && ReadsInPlace<Peek>;

// Hands the `count` bytes from `offset` on to `sink` when they did not all lie in the view the walk
// took them from: `first` holds those that did.
template <typename Peek, typename Sink>
[[gnu::noinline]] std::expected<void, DatError> deliver_rest(Peek& peek, std::span<const std::uint8_t> first,
                                                             std::uint64_t offset, std::uint64_t count, Sink& sink) {
    sink(first);
    std::uint64_t done = first.size();
    if constexpr (InPlace<Peek, Sink>) {
        const std::size_t rest = static_cast<std::size_t>(count - done);
        const std::array<std::span<std::uint8_t>, 1> into{sink.place(rest)};
        auto got = peek.read_into(offset + done, into);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got < rest) return end_of_file();
        sink.advance(rest);
        return {};
    }
    while (done < count) {
        const std::uint64_t left = count - done;
        auto piece = peek.peek(offset + done, static_cast<std::size_t>(std::min<std::uint64_t>(left, peek.limit())), 0);
        if (!piece) return std::unexpected(std::move(piece.error()));
        sink(*piece);
        done += piece->size();
    }
    return {};
}

// One block of a chain read straight into the sink's place: its link word, then the `here - 4`
// payload bytes the source holds of it (the caller has checked the link word lies inside the
// source, and that `here` exceeds what a peek gives). Meets the errors in the walk's order.
// Gives the block's link, having handed over `min(payload, left)` bytes; or 0, the chain's end,
// having handed over all `left` bytes still missing.
template <typename Peek, typename Sink>
[[gnu::noinline]] std::expected<std::uint32_t, DatError> read_block_in_place(Peek& peek, const ChainGeometry& where,
                                                                            std::uint64_t current, std::uint64_t here,
                                                                            std::uint64_t left,
                                                                            ChainRangeClaims* claims, Sink& sink) {
    constexpr std::uint64_t link = ChainGeometry::link_word_size;
    const std::uint64_t chunk = std::min(where.payload(), left);
    std::array<std::uint8_t, link> word{};
    const std::span<std::uint8_t> payload_place = sink.place(static_cast<std::size_t>(here - link));
    const std::array<std::span<std::uint8_t>, 2> parts{std::span<std::uint8_t>(word), payload_place};
    auto got = peek.read_into(current, parts);
    if (!got) return std::unexpected(std::move(got.error()));
    // As a peek of these bytes would: a source that holds fewer than its length promised ends here.
    if (*got < here) return end_of_file();
    const std::uint64_t have = here - link;
    const std::uint32_t next = load_u32_le(word.data());
    if (next == 0) {
        if (claims) {
            if (auto claimed = claims->claim(current, link + left); !claimed) return std::unexpected(claimed.error());
        }
        if (current + link + left > where.length) return end_of_file();
        if (have >= left) {
            sink.advance(static_cast<std::size_t>(left));
            return 0;
        }
        sink.advance(static_cast<std::size_t>(have));
        if (auto rest = deliver_rest(peek, {}, current + link + have, left - have, sink); !rest) {
            return std::unexpected(std::move(rest.error()));
        }
        return 0;
    }
    if (current + link + chunk > where.length) return end_of_file();
    if (claims) {
        if (auto claimed = claims->claim(current, link + chunk); !claimed) return std::unexpected(claimed.error());
    }
    sink.advance(static_cast<std::size_t>(chunk));
    return next;
}

}  // namespace chain_detail

/// Walks the `size` bytes of the chain that starts at `offset`, handing its payload to `sink` in
/// order, piece by piece (`sink(std::span<const std::uint8_t>)`; a piece is valid only during the
/// call; a sink with `gave_up()` may end the walk early, without an error, by answering true).
/// Each block holds a 4-byte link to the next block (0 ends the chain, and whatever is still
/// missing then lies contiguously from that block's payload on) and `block_size - 4`
/// payload bytes; the link of the block that completes the record is never followed. The chain's
/// contents are never checked. Errors, in the order a block-by-block reader meets them: a link
/// word past the end of the source, bytes past its end, and a block size of 4 or less meeting a
/// chain that goes on, each where it is met; a claim refused; the source's own read errors.
template <typename Peek, typename Sink>
[[nodiscard]] std::expected<void, DatError> walk_chain(Peek& peek, const ChainGeometry& where, std::uint32_t offset,
                                                       std::uint64_t size, Sink&& sink,
                                                       ChainRangeClaims* claims = nullptr) {
    using chain_detail::end_of_file;
    constexpr std::uint64_t link = ChainGeometry::link_word_size;
    if (size == 0) return {};
    // Distinct blocks can never supply more bytes than the source holds; only a chain that loops
    // could, so a larger size is answered at once, with the end-of-file error that reading such a
    // record from a short file gives anyway.
    if (size > where.length) return end_of_file();
    const std::uint64_t block = where.block_size;
    const std::uint64_t payload = where.payload();
    // Every block but the last gives a whole payload, so the blocks still to come are counted, not divided.
    const std::uint64_t blocks = payload == 0 ? 1 : (size + payload - 1) / payload;
    std::uint64_t current = offset;
    std::uint64_t filled = 0;
    std::uint64_t block_index = 0;
    std::uint64_t adjacent = chain_detail::max_run_blocks;  // blocks the chain has shown next door
    while (true) {
        if (current + link > where.length) return end_of_file();
        const std::uint64_t left = size - filled;
        const std::uint64_t chunk = std::min(payload, left);
        const std::uint64_t here = std::min(link + chunk, where.length - current);
        if constexpr (chain_detail::InPlace<Peek, std::remove_reference_t<Sink>>) {
            if (here > peek.limit()) {
                // A block larger than the peek's view: its link word and payload in one read.
                auto next = chain_detail::read_block_in_place(peek, where, current, here, left, claims, sink);
                if (!next) return std::unexpected(std::move(next.error()));
                if (*next == 0) return {};
                filled += chunk;
                if (filled == size) return {};
                ++block_index;
                adjacent = *next == current + block ? std::min(adjacent + 1, chain_detail::max_run_blocks) : 0;
                current = *next;
                continue;
            }
        }
        std::uint64_t ahead = 0;
        if constexpr (Peek::reads) {
            ahead = std::min(std::min({blocks - block_index - 1, adjacent, chain_detail::max_run_blocks}) * block,
                             chain_detail::max_ahead_bytes);
        }
        auto view = peek.peek(current, static_cast<std::size_t>(here), static_cast<std::size_t>(ahead));
        if (!view) return std::unexpected(std::move(view.error()));
        const std::uint32_t next = load_u32_le(view->data());
        const std::span<const std::uint8_t> taken = view->subspan(link);
        if (next == 0) {
            // The end of the chain: whatever is missing lies contiguously after this link word.
            if (claims) {
                if (auto claimed = claims->claim(current, link + left); !claimed) return claimed;
            }
            if (current + link + left > where.length) return end_of_file();
            if (taken.size() >= left) {
                sink(taken.first(static_cast<std::size_t>(left)));
                return {};
            }
            return chain_detail::deliver_rest(peek, taken, current + link, left, sink);
        }
        if (payload == 0) {
            return std::unexpected(DatError::Corruption{"block_size " + std::to_string(where.block_size) +
                                                        " leaves no payload in the block at offset " +
                                                        std::to_string(current)});
        }
        if (current + link + chunk > where.length) return end_of_file();
        if (claims) {
            if (auto claimed = claims->claim(current, link + chunk); !claimed) return claimed;
        }
        if (taken.size() >= chunk) {  // nearly always: the whole payload lay in one view
            sink(taken.first(static_cast<std::size_t>(chunk)));
        } else if (auto delivered = chain_detail::deliver_rest(peek, taken, current + link, chunk, sink); !delivered) {
            return delivered;
        }
        filled += chunk;
        if (filled == size) return {};
        if constexpr (requires { sink.gave_up(); }) {
            if (sink.gave_up()) return {};  // the sink has no use for the rest
        }
        ++block_index;
        adjacent = next == current + block ? std::min(adjacent + 1, chain_detail::max_run_blocks) : 0;
        current = next;
    }
}

/// Fills `out` from the chain that starts at `offset` (its size is `out.size()`), as `walk_chain`
/// walks it. Costs at most one read per block of the record, whatever the links hold. One for each
/// kind of peek, so that the walk calls each peek directly.
[[nodiscard]] std::expected<void, DatError> gather_chain(MemoryPeek& peek, const ChainGeometry& where,
                                                         std::uint32_t offset, std::span<std::uint8_t> out,
                                                         ChainRangeClaims* claims = nullptr);
[[nodiscard]] std::expected<void, DatError> gather_chain(ReadPeek& peek, const ChainGeometry& where,
                                                         std::uint32_t offset, std::span<std::uint8_t> out,
                                                         ChainRangeClaims* claims = nullptr);
[[nodiscard]] std::expected<void, DatError> gather_chain(WindowPeek& peek, const ChainGeometry& where,
                                                         std::uint32_t offset, std::span<std::uint8_t> out,
                                                         ChainRangeClaims* claims = nullptr);

/// `gather_chain` over a source, for one chain or many in turn: a view of its bytes where they lie
/// in memory, else reads into the calling thread's buffer, which keeps what the last read fetched.
class SourceChains {
public:
    SourceChains(const ByteSource& source, std::uint32_t block_size);
    /// See ReadPeek::read_more_when_near; nothing for a source in memory.
    void read_more_when_near(std::size_t most);
    [[nodiscard]] std::expected<void, DatError> gather(std::uint32_t offset, std::span<std::uint8_t> out,
                                                       ChainRangeClaims* claims = nullptr);

private:
    ChainGeometry where_;
    std::optional<MemoryPeek> memory_;
    std::optional<ReadPeek::ThreadBuffer> buffer_;
    std::optional<ReadPeek> reading_;
};

/// One chain through a SourceChains of its own.
[[nodiscard]] std::expected<void, DatError> gather_chain(const ByteSource& source, std::uint32_t block_size,
                                                         std::uint32_t offset, std::span<std::uint8_t> out,
                                                         ChainRangeClaims* claims = nullptr);

/// The pieces of a record whose chain runs from block to adjacent block, taken from `held`, the
/// source's bytes from `held_from` on: each block's link must name the block after it (the last
/// block's link is never followed). Appended to `pieces`, and true; false, with nothing appended,
/// for any other chain or one that `held` does not hold whole, which the walk then takes, meeting
/// any error as it would. The walk's result for such a chain, without its checks per block.
[[nodiscard]] inline bool adjacent_chain_pieces(std::span<const std::uint8_t> held, std::uint64_t held_from,
                                                const ChainGeometry& where, std::uint32_t offset, std::uint64_t size,
                                                std::vector<std::span<const std::uint8_t>>& pieces) {
    constexpr std::uint64_t link = ChainGeometry::link_word_size;
    const std::uint64_t block = where.block_size;
    const std::uint64_t payload = where.payload();
    if (payload == 0 || size == 0 || offset < held_from) return false;
    const std::uint64_t last = (size - 1) / payload;  // blocks before the last one
    const std::uint64_t extent = last * block + link + (size - last * payload);
    const std::uint64_t from = offset - held_from;
    if (from > held.size() || held.size() - from < extent) return false;
    const std::uint8_t* const first = held.data() + from;
    for (std::uint64_t b = 0; b < last; ++b) {
        if (load_u32_le(first + b * block) != offset + (b + 1) * block) return false;
    }
    for (std::uint64_t b = 0; b < last; ++b) pieces.emplace_back(first + b * block + link, payload);
    pieces.emplace_back(first + last * block + link, size - last * payload);
    return true;
}

/// A record that lies whole in one block (it fits in the first block's payload, so no link is
/// followed) as a view into the peek's bytes, uncopied; empty when it does not lie so, and the
/// caller gathers it instead (which meets any error as it would have).
[[nodiscard]] std::optional<std::span<const std::uint8_t>> view_in_one_block(BytePeek& peek, const ChainGeometry& where,
                                                                            std::uint32_t offset, std::uint64_t size);

}  // namespace ondrelmoor_dat
