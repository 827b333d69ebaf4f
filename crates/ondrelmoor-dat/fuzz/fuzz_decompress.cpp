// The library's decoder against the step-by-step reference decoder, byte for byte (the checked
// decode too), the verdict made without decoding against the one made by decoding, and the test
// compressor's output decoding back to its input, as a whole record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ondrelmoor_dat/record_check.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "support/lzss_compressor.hpp"
#include "support/reference_lrs_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const auto decoded = ondrelmoor_dat::decompress_lrs(input);
    if (decoded != ondrelmoor_dat::testing::reference_decompress_lrs(input)) __builtin_trap();
    // The checked decode gives the same bytes, and says "whole" only of an output of the
    // declared size.
    std::vector<std::uint8_t> checked(3, 0xEE);
    const auto [end, declared_size] = ondrelmoor_dat::decompress_lrs_checked(input, checked);
    if (checked != decoded) __builtin_trap();
    if (input.size() >= 4) {
        std::uint32_t declared = 0;
        for (std::size_t k = 4; k-- > 0;) declared = declared << 8 | input[k];
        if (declared_size != declared) __builtin_trap();
        const bool full = decoded.size() == declared;
        const bool whole = end == ondrelmoor_dat::DecodeEnd::declared_size_reached;
        const bool over = end == ondrelmoor_dat::DecodeEnd::stream_left_over;
        if ((whole || over) != full) __builtin_trap();
    } else if (end != ondrelmoor_dat::DecodeEnd::no_declared_size || declared_size != 0) {
        __builtin_trap();
    }
    ondrelmoor_dat::DatFileEntry entry;
    entry.bit_flags = ondrelmoor_dat::DatFileEntry::compressed_flag;
    const auto measured = ondrelmoor_dat::judge_record(entry, input);
    const auto by_decoding = ondrelmoor_dat::judge_record(entry, input, checked);
    if (measured.problem != by_decoding.problem || measured.message != by_decoding.message) __builtin_trap();
    const auto packed = ondrelmoor_dat::testing::compress_lrs(input);
    if (ondrelmoor_dat::decompress_lrs(packed) != std::vector<std::uint8_t>(input.begin(), input.end())) {
        __builtin_trap();
    }
    if (ondrelmoor_dat::decompress_lrs_checked(packed, checked).end != ondrelmoor_dat::DecodeEnd::declared_size_reached) {
        __builtin_trap();
    }
    return 0;
}
