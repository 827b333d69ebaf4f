// Gathering a chain into one buffer, and a record that lies in one block handed over where it lies.
#include "block_chain.hpp"

namespace ondrelmoor_dat {

std::expected<void, DatError> gather_chain(BytePeek& peek, const ChainGeometry& where, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    std::size_t filled = 0;
    return walk_chain(
        peek, where, offset, out.size(),
        [&](std::span<const std::uint8_t> piece) {
            if (!piece.empty()) std::memcpy(out.data() + filled, piece.data(), piece.size());
            filled += piece.size();
        },
        claims);
}

std::expected<void, DatError> gather_chain(const ByteSource& source, std::uint32_t block_size, std::uint32_t offset,
                                           std::span<std::uint8_t> out, ChainRangeClaims* claims) {
    const ChainGeometry where{block_size, source.length()};
    if (const auto memory = source.contiguous(); !memory.empty()) {
        MemoryPeek peek(memory);
        return gather_chain(peek, where, offset, out, claims);
    }
    const ReadPeek::ThreadBuffer buffer;
    ReadPeek peek(source, buffer.bytes());
    return gather_chain(peek, where, offset, out, claims);
}

std::optional<std::span<const std::uint8_t>> view_in_one_block(BytePeek& peek, const ChainGeometry& where,
                                                              std::uint32_t offset, std::uint64_t size) {
    constexpr std::uint64_t link = ChainGeometry::link_word_size;
    if (size == 0 || size > where.payload() || offset + link + size > where.length || link + size > peek.limit()) {
        return std::nullopt;
    }
    auto view = peek.peek(offset, static_cast<std::size_t>(link + size), 0);
    if (!view || view->size() != link + size) return std::nullopt;
    return view->subspan(link);
}

}  // namespace ondrelmoor_dat
