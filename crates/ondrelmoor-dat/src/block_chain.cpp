// Gathering a chain into one buffer, and a record that lies in one block handed over where it lies.
#include "block_chain.hpp"

namespace ondrelmoor_dat {

namespace {

// Copies each piece to its place in one buffer, and says where the next bytes go, for a peek that
// reads them straight there.
class Gathering {
public:
    explicit Gathering(std::uint8_t* to) : to_(to) {}
    void operator()(std::span<const std::uint8_t> piece) {
        // An empty piece may carry a null pointer, as when the walk passes on `{}` before the rest
        // of a chain, and `memcpy` must not be given one even for zero bytes.
        if (!piece.empty()) std::memcpy(to_, piece.data(), piece.size());
        to_ += piece.size();
    }
    // Does not move `to_`: the walk may read more here than the record turns out to take, and
    // calls `advance` with the bytes that count once the read has succeeded.
    [[nodiscard]] std::span<std::uint8_t> place(std::size_t count) const { return {to_, count}; }
    void advance(std::size_t count) { to_ += count; }

private:
    // The next byte to fill. No end is kept, because the walk hands over no more than the
    // `out.size()` bytes it was asked for.
    std::uint8_t* to_;
};

template <typename Peek>
std::expected<void, DatError> gather_with(Peek& peek, const ChainGeometry& where, std::uint32_t offset,
                                          std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    // After an error `out` may already hold the first part of the record.
    return walk_chain(peek, where, offset, out.size(), Gathering(out.data()), claims);
}

}  // namespace

std::expected<void, DatError> gather_chain(MemoryPeek& peek, const ChainGeometry& where, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    return gather_with(peek, where, offset, out, claims);
}

std::expected<void, DatError> gather_chain(ReadPeek& peek, const ChainGeometry& where, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    return gather_with(peek, where, offset, out, claims);
}

std::expected<void, DatError> gather_chain(WindowPeek& peek, const ChainGeometry& where, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    return gather_with(peek, where, offset, out, claims);
}

SourceChains::SourceChains(const ByteSource& source, std::uint32_t block_size) : where_{block_size, source.length()} {
    // Exactly one of `memory_` and `reading_` is set from here on, which `gather` relies on.
    if (const auto memory = source.contiguous(); !memory.empty()) {
        memory_.emplace(memory);
    } else {
        // Must come before `reading_`, which is given this buffer's bytes.
        buffer_.emplace();
        reading_.emplace(source, buffer_->bytes());
    }
}

void SourceChains::read_more_when_near(std::size_t most) {
    if (reading_) reading_->read_more_when_near(most);
}

std::expected<void, DatError> SourceChains::gather(std::uint32_t offset, std::span<std::uint8_t> out,
                                                   ChainRangeClaims* claims) {
    return memory_ ? gather_chain(*memory_, where_, offset, out, claims)
                   : gather_chain(*reading_, where_, offset, out, claims);
}

std::expected<void, DatError> gather_chain(const ByteSource& source, std::uint32_t block_size, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    return SourceChains(source, block_size).gather(offset, out, claims);
}

std::optional<std::span<const std::uint8_t>> view_in_one_block(BytePeek& peek, const ChainGeometry& where,
                                                              std::uint32_t offset, std::uint64_t size) {
    constexpr std::uint64_t link = ChainGeometry::link_word_size;
    // With a block size of 1024 the payload is 1020, so a record of 1020 bytes passes and one of
    // 1021 does not. Bounding `size` by the payload first keeps the 64-bit sums after it from
    // wrapping.
    if (size == 0 || size > where.payload() || offset + link + size > where.length || link + size > peek.limit()) {
        return std::nullopt;
    }
    auto view = peek.peek(offset, static_cast<std::size_t>(link + size), 0);
    if (!view || view->size() != link + size) return std::nullopt;
    // The link word is skipped unread: zero or not, the walk would take these same bytes.
    return view->subspan(link);
}

}  // namespace ondrelmoor_dat
