// A greedy compressor for the record format, used to write compressed test records.
#include "support/lzss_compressor.hpp"

#include <algorithm>

namespace ondrelmoor_dat::testing {

namespace {

// Writes a 4-byte little-endian size, then groups of up to eight tokens, each group led by a flag
// byte whose bits are filled in as its tokens are chosen. Hash chains offer earlier positions that
// start with the same two bytes, and the longest match found becomes a back-reference; without
// one, a literal byte goes out. A position must enter the chains only after it has been searched
// for, or it would match itself at distance 0.
constexpr std::size_t window = 4095;
constexpr std::size_t min_match = 2;
constexpr std::size_t max_match = 17;
constexpr std::size_t max_candidates = 64;

}  // namespace

std::vector<std::uint8_t> compress_lrs(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    const auto size = static_cast<std::uint32_t>(data.size());
    for (unsigned k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(size >> (8 * k)));

    // Hash chains over 2-byte prefixes: head[key] is the latest position, previous[p] the one before.
    constexpr std::size_t none = SIZE_MAX;
    std::vector<std::size_t> head(1 << 16, none);
    std::vector<std::size_t> previous(data.size(), none);
    const auto key = [&](std::size_t p) { return static_cast<std::size_t>(data[p]) << 8 | data[p + 1]; };
    const auto remember = [&](std::size_t p) {
        if (p + 1 < data.size()) {
            previous[p] = head[key(p)];
            head[key(p)] = p;
        }
    };

    std::size_t flag_at = 0;
    unsigned token = 8;
    std::size_t p = 0;
    while (p < data.size()) {
        if (token == 8) {
            flag_at = out.size();
            out.push_back(0);
            token = 0;
        }
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (p + 1 < data.size()) {
            std::size_t tried = 0;
            // Candidates run from nearest to farthest, so the first one outside the window ends
            // the search, and among equal lengths the nearest is kept.
            for (std::size_t c = head[key(p)]; c != none && p - c <= window && tried < max_candidates;
                 c = previous[c], ++tried) {
                std::size_t length = 0;
                const std::size_t limit = std::min(max_match, data.size() - p);
                while (length < limit && data[c + length] == data[p + length]) ++length;  // may overlap p
                if (length > best_length) best_length = length, best_distance = p - c;
            }
        }
        if (best_length >= min_match) {
            out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | (0x80u >> token));
            out.push_back(static_cast<std::uint8_t>(best_distance & 0xFF));
            // Twelve bits of distance and four of length fill two bytes, which is what limits them
            // to 4095 and 17: distance 0x123 with length 5 gives 0x23, 0x13.
            out.push_back(static_cast<std::uint8_t>(((best_distance >> 4) & 0xF0) | (best_length - min_match)));
            for (std::size_t k = 0; k < best_length; ++k) remember(p + k);
            p += best_length;
        } else {
            out.push_back(data[p]);
            remember(p);
            ++p;
        }
        ++token;
    }
    return out;
}

}  // namespace ondrelmoor_dat::testing
