// A fast 64-bit hash of a record's bytes, to tell records apart before comparing them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace ondrelmoor_cli {

/// Eight bytes a step, each word multiplied in and the result mixed at the end (the finaliser
/// of a well-known 64-bit hash). Not for adversaries: equal hashes are always confirmed by bytes.
[[nodiscard]] inline std::uint64_t fast_hash(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t h = k1 ^ (bytes.size() * k2);
    std::size_t at = 0;
    for (; bytes.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        h = std::rotl(h ^ (word * k2), 31) * k1;
    }
    std::uint64_t tail = 0;
    if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    h = std::rotl(h ^ (tail * k2), 31) * k1;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace ondrelmoor_cli
