// The library's decoder against the step-by-step reference decoder, byte for byte, and the test
// compressor's output decoding back to its input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ondrelmoor_dat/utils.hpp"
#include "support/lzss_compressor.hpp"
#include "support/reference_lrs_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (ondrelmoor_dat::decompress_lrs(input) != ondrelmoor_dat::testing::reference_decompress_lrs(input)) {
        __builtin_trap();
    }
    const auto packed = ondrelmoor_dat::testing::compress_lrs(input);
    if (ondrelmoor_dat::decompress_lrs(packed) != std::vector<std::uint8_t>(input.begin(), input.end())) {
        __builtin_trap();
    }
    return 0;
}
