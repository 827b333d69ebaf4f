// A record as a visit in pieces hands it over: its stored pieces, or, unless the stored bytes were
// asked for, a compressed record decoded into one piece (the bytes get_file gives).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/record_pieces.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "stored_bytes.hpp"

namespace ondrelmoor_dat {

class VisitedPieces {
public:
    // Valid until the next read, of this or of `reader`.
    [[nodiscard]] std::expected<RecordPieces, DatError> read(StoredBytes& reader, const DatFileEntry& entry,
                                                             bool stored) {
        std::expected<RecordPieces, DatError> pieces = reader.read_pieces(entry);
        if (!pieces || !entry.is_compressed() || stored) return pieces;
        static_cast<void>(decompress_lrs_checked(pieces->contiguous(scratch_), decoded_));
        one_piece_[0] = decoded_;
        return RecordPieces(std::span(one_piece_).first(decoded_.empty() ? 0 : 1), decoded_.size());
    }

private:
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> decoded_;
    std::array<std::span<const std::uint8_t>, 1> one_piece_;
};

}  // namespace ondrelmoor_dat
