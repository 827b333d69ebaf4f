// StoredBytes: records read one after another through a window that moves front to back, or
// straight from a source already in memory; what the visit and RecordReader read through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "block_chain.hpp"
#include "byte_peek.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "prefetch.hpp"
#include "warm_memory.hpp"

namespace ondrelmoor_dat {

namespace stored_detail {

// Small enough to stay in the cache between the read that fills it and the copies out of it, and
// to cost few page faults to set up (each visit, and each thread, has its own).
constexpr std::size_t window_size = 512 << 10;

// A buffer reused from record to record that never zero-fills what is about to be overwritten.
class ReusedBuffer {
public:
    std::span<std::uint8_t> take(std::size_t size) {
        // Past small records it grows at once to huge pages: in a fresh process a record of 256
        // KiB costs one fault instead of 64, and larger ones that follow none.
        bytes_.ensure(huge_once_past(size, std::size_t{64} << 10));
        return bytes_.first(size);
    }

private:
    WarmBytes bytes_;
};

// Collects a walk's pieces where they lie. Behind a window, a piece stays valid only while the
// window does not move: `gave_up` says a later peek may have overwritten an earlier piece.
template <typename Peek>
class Collecting {
public:
    Collecting(std::vector<std::span<const std::uint8_t>>& pieces, const Peek& peek) : pieces_(pieces), peek_(peek) {}
    void operator()(std::span<const std::uint8_t> piece) {
        if (piece.empty()) return;
        if constexpr (requires { peek_.generation(); }) {
            if (pieces_.empty()) {
                generation_ = peek_.generation();
            } else if (peek_.generation() != generation_) {
                moved_ = true;
            }
        }
        pieces_.push_back(piece);
    }
    // Pieces that can no longer all be handed over are not worth walking on for.
    [[nodiscard]] bool gave_up() const { return moved_; }

private:
    std::vector<std::span<const std::uint8_t>>& pieces_;
    const Peek& peek_;
    std::uint64_t generation_ = 0;
    bool moved_ = false;
};

}  // namespace stored_detail

// A record's stored bytes, read by the visit: through a window moving front to back, or straight
// from a source already in memory (which needs none).
class StoredBytes {
public:
    StoredBytes(const ByteSource& source, std::uint32_t block_size, std::uint64_t file_length)
        : where_{block_size, file_length} {
        if (const auto memory = source.contiguous(); !memory.empty()) {
            memory_.emplace(memory);
        } else {
            window_ = std::make_unique<WindowPeek>(source, stored_detail::window_size);
        }
    }

    // The record's bytes in one span: where they lie when the record fits in one block, else
    // gathered into a buffer of the reader's own.
    std::expected<std::span<const std::uint8_t>, DatError> read(const DatFileEntry& entry) {
        // Distinct blocks never hold more than the file does.
        if (entry.size > where_.length) return std::unexpected(DatError(IoError::fill_whole_buffer()));
        // A record that fits in its first block lies whole right after that block's link word,
        // wherever the link points: it is handed over where it lies, uncopied.
        if (const auto in_place = view_in_one_block(peek(), where_, entry.offset, entry.size)) return *in_place;
        // A longer one through adjacent blocks held whole is copied out without the walk.
        pieces_.clear();
        if (adjacent_in_place(entry)) {
            const std::span<std::uint8_t> into = buffer_.take(entry.size);
            std::uint8_t* at = into.data();
            for (const auto piece : pieces_) at = std::copy(piece.begin(), piece.end(), at);
            return into;
        }
        return gather(entry);
    }

    // The record's bytes as the pieces they lie in, valid until the next read.
    std::expected<RecordPieces, DatError> read_pieces(const DatFileEntry& entry) {
        pieces_.clear();
        // Checked before anything is gathered: distinct blocks never hold more than the file does.
        if (entry.size > where_.length) return std::unexpected(DatError(IoError::fill_whole_buffer()));
        // Most records lie in one block: one view, as `read` gives it, without the walk.
        if (const auto in_place = view_in_one_block(peek(), where_, entry.offset, entry.size)) {
            pieces_.push_back(*in_place);
            return RecordPieces(pieces_, entry.size);
        }
        // Most longer ones run through adjacent blocks that the window or the memory holds whole.
        if (adjacent_in_place(entry)) return RecordPieces(pieces_, entry.size);
        if (!window_ || fits_in_window(entry)) {
            auto walked = memory_ ? collect(*memory_, entry) : collect(*window_, entry);
            if (!walked) return std::unexpected(std::move(walked.error()));
            if (*walked) return RecordPieces(pieces_, entry.size);
        }
        // Too large for the window, or the window moved under the record: gathered instead.
        auto gathered = gather(entry);
        if (!gathered) return std::unexpected(std::move(gathered.error()));
        pieces_.assign(1, *gathered);
        return RecordPieces(pieces_, entry.size);
    }

    // Asks the cache for the link words of the blocks in `span` bytes from `offset`, the blocks a
    // chain starting there takes if it runs through adjacent ones, where the bytes lie in memory
    // (an image, a mapping): each lies a block further on, a stride the hardware does not follow,
    // and waiting on each in turn costs more than the walk's own work. The window needs none: the
    // read that filled it has just left its bytes in the cache, and prefetches of them only take
    // the slots that the prefetches of index entries need.
    void prefetch_blocks(std::uint64_t offset, std::uint64_t span) {
        constexpr std::uint64_t most_blocks = 8;
        const std::uint64_t size = where_.block_size;
        if (!memory_ || size == 0) return;
        const std::uint64_t blocks = std::min((span + size - 1) / size, most_blocks);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::uint8_t* at = memory_->resident(offset + b * size);
            if (at == nullptr) return;
            prefetch(at);
        }
    }

private:
    BytePeek& peek() { return memory_ ? static_cast<BytePeek&>(*memory_) : *window_; }

    // Whether the window can hold the record's pieces at once: a record that starts in the window
    // and runs past its end (or one larger than the window) is gathered instead, since moving
    // the window would overwrite its first pieces, and copying it out costs less than reading
    // the window's bytes again.
    bool fits_in_window(const DatFileEntry& entry) const {
        const std::uint64_t payload = std::max<std::uint64_t>(where_.payload(), 1);
        const std::uint64_t extent = entry.size + (entry.size / payload + 1) * ChainGeometry::link_word_size;
        if (extent > window_->limit()) return false;
        return window_->covers(entry.offset, static_cast<std::size_t>(extent)) || !window_->covers(entry.offset, 1);
    }

    bool adjacent_in_place(const DatFileEntry& entry) {
        return memory_ ? adjacent_chain_pieces(memory_->held(), 0, where_, entry.offset, entry.size, pieces_)
                       : adjacent_chain_pieces(window_->held(), window_->held_from(), where_, entry.offset, entry.size, pieces_);
    }

    std::expected<std::span<const std::uint8_t>, DatError> gather(const DatFileEntry& entry) {
        const std::span<std::uint8_t> into = buffer_.take(entry.size);
        auto read = memory_ ? gather_chain(*memory_, where_, entry.offset, into)
                            : gather_chain(*window_, where_, entry.offset, into);
        if (!read) return std::unexpected(std::move(read.error()));
        return into;
    }

    // Whether the pieces collected are all still valid.
    template <typename Peek>
    std::expected<bool, DatError> collect(Peek& peek, const DatFileEntry& entry) {
        stored_detail::Collecting<Peek> sink(pieces_, peek);
        if (auto walked = walk_chain(peek, where_, entry.offset, entry.size, sink); !walked) {
            return std::unexpected(std::move(walked.error()));
        }
        return !sink.gave_up();
    }

    ChainGeometry where_;
    std::optional<MemoryPeek> memory_;    // a source already in memory needs no window
    std::unique_ptr<WindowPeek> window_;
    stored_detail::ReusedBuffer buffer_;
    std::vector<std::span<const std::uint8_t>> pieces_;
};

}  // namespace ondrelmoor_dat
