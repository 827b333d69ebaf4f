// RecordPieces: copying, gathering and comparing a record held as pieces.
#include "ondrelmoor_dat/record_pieces.hpp"

#include <algorithm>
#include <cstring>

namespace ondrelmoor_dat {

void RecordPieces::copy_to(std::span<std::uint8_t> out) const {
    std::uint8_t* to = out.data();
    for (const auto piece : pieces_) {
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
    }
}

std::span<const std::uint8_t> RecordPieces::contiguous(std::vector<std::uint8_t>& scratch) const {
    if (pieces_.size() == 1) return pieces_.front();
    if (pieces_.empty()) return {};
    scratch.resize(static_cast<std::size_t>(size_));
    copy_to(scratch);
    return scratch;
}

bool RecordPieces::same_bytes(std::span<const std::uint8_t> other) const {
    if (other.size() != size_) return false;
    for (const auto piece : pieces_) {
        if (piece.size() > other.size() || std::memcmp(piece.data(), other.data(), piece.size()) != 0) return false;
        other = other.subspan(piece.size());
    }
    return true;
}

bool RecordPieces::same_bytes(const RecordPieces& other) const {
    if (other.size_ != size_) return false;
    // Walks both lists at once, comparing the overlap of the current piece of each.
    auto mine = pieces_.begin();
    auto theirs = other.pieces_.begin();
    std::span<const std::uint8_t> a;
    std::span<const std::uint8_t> b;
    while (true) {
        if (a.empty()) {
            if (mine == pieces_.end()) return true;
            a = *mine++;
        }
        if (b.empty()) {
            if (theirs == other.pieces_.end()) return false;  // sizes that the pieces do not add up to
            b = *theirs++;
        }
        const std::size_t n = std::min(a.size(), b.size());
        if (std::memcmp(a.data(), b.data(), n) != 0) return false;
        a = a.subspan(n);
        b = b.subspan(n);
    }
}

}  // namespace ondrelmoor_dat
