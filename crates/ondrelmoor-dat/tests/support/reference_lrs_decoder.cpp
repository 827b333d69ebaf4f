// A step-by-step decoder, the reference for decompress_lrs.
#include "support/reference_lrs_decoder.hpp"

namespace ondrelmoor_dat::testing {

std::vector<std::uint8_t> reference_decompress_lrs(std::span<const std::uint8_t> input) {
    // 1. Too short for the size header: the input itself.
    if (input.size() < 4) return std::vector<std::uint8_t>(input.begin(), input.end());

    // 2. The declared size; 0 gives nothing.
    const std::uint64_t declared = std::uint64_t{input[0]} | std::uint64_t{input[1]} << 8 |
                                   std::uint64_t{input[2]} << 16 | std::uint64_t{input[3]} << 24;
    std::vector<std::uint8_t> output;
    if (declared == 0) return output;

    // 3. The stream and the decoder's state.
    const std::span<const std::uint8_t> stream = input.subspan(4);
    const std::uint64_t n = stream.size();
    std::uint64_t i = 0;
    unsigned mask = 0;
    unsigned flags = 0;

    // 4. One token per round while there is input and room.
    while (i < n && output.size() < declared) {
        // 4.1 A new flag byte after every eight tokens.
        if (mask == 0) {
            flags = stream[i];
            i = i + 1;
            mask = 0x80;
        }
        if ((flags & mask) != 0) {
            // 4.2 A back-reference: two bytes.
            if (i + 1 >= n) break;
            const unsigned b0 = stream[i];
            const unsigned b1 = stream[i + 1];
            const std::uint64_t distance = b0 + 256u * (b1 >> 4);
            const std::uint64_t length = (b1 & 0x0Fu) + 2u;
            if (distance == 0) break;
            // Before any output there is nothing to refer to; the stream is taken to end here.
            if (output.empty()) break;
            i = i + 2;
            bool full = false;
            for (std::uint64_t copied = 0; copied < length; ++copied) {
                if (output.size() == declared) {
                    full = true;
                    break;
                }
                const std::uint64_t current = output.size();
                const std::uint64_t back = current < distance ? current : distance;
                const std::uint8_t byte = output[current - back];
                output.push_back(byte);
            }
            if (full) break;
        } else {
            // 4.3 A literal.
            if (i >= n) break;
            output.push_back(stream[i]);
            i = i + 1;
        }
        // 4.4 The next token's bit.
        mask = mask >> 1;
    }
    return output;
}

}  // namespace ondrelmoor_dat::testing
