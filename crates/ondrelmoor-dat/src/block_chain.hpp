// Gathering a record from its chain of storage blocks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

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

/// Fills `out` from the chain that starts at `offset`: each block holds a 4-byte link to the
/// next block (0 ends the chain, and whatever is still missing then lies contiguously from that
/// block's payload on) and `block_size - 4` payload bytes. Costs at most one read per block of
/// the record, whatever the links hold.
[[nodiscard]] std::expected<void, DatError> gather_chain(const ByteSource& source, std::uint32_t block_size,
                                                         std::uint32_t offset, std::span<std::uint8_t> out,
                                                         ChainRangeClaims* claims = nullptr);

}  // namespace ondrelmoor_dat
