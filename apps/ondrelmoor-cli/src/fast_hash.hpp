// A fast 64-bit hash of a record's bytes, to tell records apart before comparing them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include <ondrelmoor_dat/record_pieces.hpp>

namespace ondrelmoor_cli {

/// Eight bytes a step, each word multiplied in and the result mixed at the end (the finaliser
/// of a well-known 64-bit hash). Not for adversaries: equal hashes are always confirmed by bytes.
/// Fed piece by piece, it gives what one call over all the bytes gives.
class FastHash {
public:
    explicit FastHash(std::uint64_t size) : h_(k1 ^ (size * k2)) {}

    void add(std::span<const std::uint8_t> bytes) {
        if (pending_ != 0) {
            const std::size_t taken = std::min(bytes.size(), 8 - pending_);
            std::memcpy(word_ + pending_, bytes.data(), taken);
            pending_ += taken;
            bytes = bytes.subspan(taken);
            if (pending_ < 8) return;
            mix(word_);
            pending_ = 0;
        }
        std::size_t at = 0;
        for (; bytes.size() - at >= 8; at += 8) mix(bytes.data() + at);
        pending_ = bytes.size() - at;
        if (pending_ != 0) std::memcpy(word_, bytes.data() + at, pending_);
    }

    [[nodiscard]] std::uint64_t finish() const {
        std::uint64_t tail = 0;
        if (pending_ != 0) std::memcpy(&tail, word_, pending_);
        std::uint64_t h = std::rotl(h_ ^ (tail * k2), 31) * k1;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }

private:
    static constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    void mix(const std::uint8_t* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        h_ = std::rotl(h_ ^ (word * k2), 31) * k1;
    }

    std::uint64_t h_;
    std::uint8_t word_[8] = {};
    std::size_t pending_ = 0;
};

[[nodiscard]] inline std::uint64_t fast_hash(std::span<const std::uint8_t> bytes) {
    FastHash hash(bytes.size());
    hash.add(bytes);
    return hash.finish();
}

[[nodiscard]] inline std::uint64_t fast_hash(const ondrelmoor_dat::RecordPieces& record) {
    FastHash hash(record.size());
    for (const auto piece : record.pieces()) hash.add(piece);
    return hash.finish();
}

}  // namespace ondrelmoor_cli
