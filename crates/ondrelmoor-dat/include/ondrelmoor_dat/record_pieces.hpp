// RecordPieces: a record's bytes where they already lie, as the payload pieces of its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ondrelmoor_dat {

/// A record's bytes in order, as the pieces they lie in: the payloads of its chain's blocks in a
/// mapping, an image or a visit's window, or one piece where they had to be gathered or decoded.
/// Handing a record over this way copies nothing; a caller that hashes, compares or writes the
/// bytes (`writev`) takes them piece by piece. The view owns nothing: how long it stays valid is
/// said by whoever hands it over.
class RecordPieces {
public:
    RecordPieces() = default;
    RecordPieces(std::span<const std::span<const std::uint8_t>> pieces, std::uint64_t size)
        : pieces_(pieces), size_(size) {}

    /// The pieces, none of them empty; their sizes add up to `size()`.
    [[nodiscard]] std::span<const std::span<const std::uint8_t>> pieces() const { return pieces_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    /// Copies the bytes, in order, to the start of `out`, which holds at least `size()` bytes.
    void copy_to(std::span<std::uint8_t> out) const;

    /// The bytes as one span: the only piece itself when there is one (no copy), else the
    /// pieces gathered into `scratch`.
    [[nodiscard]] std::span<const std::uint8_t> contiguous(std::vector<std::uint8_t>& scratch) const;

    /// Whether two records hold the same bytes, however each is cut into pieces.
    [[nodiscard]] bool same_bytes(const RecordPieces& other) const;
    [[nodiscard]] bool same_bytes(std::span<const std::uint8_t> other) const;

private:
    std::span<const std::span<const std::uint8_t>> pieces_;
    std::uint64_t size_ = 0;
};

/// Where `DatDatabase::read_file_pieces` keeps what a record's pieces need: the list of pieces,
/// and the gathered bytes of a record from an archive that is not in memory. Reused from call
/// to call, it stops allocating once it has grown to the records' sizes.
struct PiecesBuffer {
    std::vector<std::span<const std::uint8_t>> pieces;
    std::vector<std::uint8_t> gathered;
};

}  // namespace ondrelmoor_dat
