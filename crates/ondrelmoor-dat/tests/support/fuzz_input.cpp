// read_fuzz_input: plain bytes, or hexadecimal text with comments.
#include "support/fuzz_input.hpp"

#include <cctype>
#include <fstream>
#include <iterator>

namespace ondrelmoor_dat::testing {

// Returns the file's bytes unchanged or, for the .hex extension, joins hexadecimal digits in
// pairs, high digit first, passing over comments and other characters.
std::vector<std::uint8_t> read_fuzz_input(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (path.extension() != ".hex") return bytes;
    std::vector<std::uint8_t> decoded;
    int high = -1;
    bool comment = false;
    for (const std::uint8_t c : bytes) {
        if (c == '\n') comment = false;
        if (comment || c == '#') {
            comment = true;
            continue;
        }
        // Skipped characters do not break a pair, so "4 1" gives 0x41. An "0x" prefix would add
        // its 0 as a digit, and a digit left unpaired at the end is dropped.
        if (!std::isxdigit(c)) continue;
        const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            decoded.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return decoded;
}

}  // namespace ondrelmoor_dat::testing
