// A fast 64-bit hash of a record's bytes, to tell records apart before comparing them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include <ondrelmoor_dat/record_pieces.hpp>

namespace ondrelmoor_cli {

/// Thirty-two bytes a step in four independent lanes (so that the multiplications overlap), each
/// word multiplied in, and the lanes mixed at the end with the finaliser of a well-known 64-bit
/// hash. Not for adversaries: equal hashes are always confirmed by bytes. Fed piece by piece, it
/// gives what one call over all the bytes gives.
class FastHash {
public:
    explicit FastHash(std::uint64_t size) {
        for (std::size_t lane = 0; lane < lanes; ++lane) lane_[lane] = k1 ^ (size * k2) ^ (lane * k1);
    }

    void add(std::span<const std::uint8_t> bytes) {
        if (pending_ != 0) {
            const std::size_t taken = std::min(bytes.size(), stripe - pending_);
            std::memcpy(stripe_ + pending_, bytes.data(), taken);
            pending_ += taken;
            bytes = bytes.subspan(taken);
            if (pending_ < stripe) return;
            mix(stripe_);
            pending_ = 0;
        }
        std::size_t at = 0;
        for (; bytes.size() - at >= stripe; at += stripe) mix(bytes.data() + at);
        pending_ = bytes.size() - at;
        if (pending_ != 0) std::memcpy(stripe_, bytes.data() + at, pending_);
    }

    [[nodiscard]] std::uint64_t finish() const {
        std::uint8_t last[stripe] = {};
        if (pending_ != 0) std::memcpy(last, stripe_, pending_);
        std::uint64_t lanes_now[lanes];
        std::memcpy(lanes_now, lane_, sizeof lanes_now);
        mix_into(lanes_now, last);
        std::uint64_t h = static_cast<std::uint64_t>(pending_);
        for (const std::uint64_t lane : lanes_now) h = std::rotl(h ^ lane, 27) * k1;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return h;
    }

private:
    static constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr std::size_t lanes = 4;
    static constexpr std::size_t stripe = 8 * lanes;

    static void mix_into(std::uint64_t (&lane)[lanes], const std::uint8_t* at) {
        for (std::size_t k = 0; k < lanes; ++k) {
            std::uint64_t word;
            std::memcpy(&word, at + 8 * k, 8);
            lane[k] = std::rotl(lane[k] ^ (word * k2), 31) * k1;
        }
    }
    void mix(const std::uint8_t* at) { mix_into(lane_, at); }

    std::uint64_t lane_[lanes];
    std::uint8_t stripe_[stripe] = {};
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
