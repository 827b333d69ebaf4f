#include "ondrelmoor_dat/utils.hpp"

#include <algorithm>

namespace ondrelmoor_dat {

std::vector<std::uint8_t> decompress_lrs(std::span<const std::uint8_t> input) {
    if (input.size() < 4) return {input.begin(), input.end()};
    const std::uint32_t declared = static_cast<std::uint32_t>(input[0]) | static_cast<std::uint32_t>(input[1]) << 8 |
                                   static_cast<std::uint32_t>(input[2]) << 16 |
                                   static_cast<std::uint32_t>(input[3]) << 24;
    const std::span<const std::uint8_t> stream = input.subspan(4);
    const std::size_t n = stream.size();

    std::vector<std::uint8_t> out;
    // The declared size comes from the record; no stream yields more than 17 bytes for every two
    // of its own, so reserving beyond that would only trust a damaged header.
    out.reserve(std::min<std::size_t>(declared, (n / 2 + 1) * 17));

    std::size_t i = 0;
    unsigned mask = 0;
    unsigned flags = 0;
    while (i < n && out.size() < declared) {
        if (mask == 0) {
            flags = stream[i++];
            mask = 0x80;
        }
        if ((flags & mask) != 0) {
            if (i + 1 >= n) break;
            const std::uint8_t b0 = stream[i];
            const std::uint8_t b1 = stream[i + 1];
            const std::size_t distance = b0 | static_cast<std::size_t>(b1 & 0xF0) << 4;
            const std::size_t length = (b1 & 0x0Fu) + 2u;
            if (distance == 0) break;  // the end marker
            // Nothing has been produced yet, so there is nothing a reference could mean.
            if (out.empty()) break;
            i += 2;
            // Byte by byte, because the source may overlap what this copy appends, and clamped at
            // 0 while the output is still shorter than the distance. With "ab" produced, distance
            // 4 and length 4 read positions 0, 0, 0, 1 and give "ab" + "aaab".
            for (std::size_t k = 0; k < length && out.size() < declared; ++k) {
                const std::size_t produced = out.size();
                const std::uint8_t byte = out[produced - std::min(produced, distance)];
                out.push_back(byte);
            }
        } else {
            if (i >= n) break;
            out.push_back(stream[i++]);
        }
        mask >>= 1;
    }
    return out;
}

}  // namespace ondrelmoor_dat
