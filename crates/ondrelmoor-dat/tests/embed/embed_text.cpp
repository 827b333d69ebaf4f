// Build-time tool: turns a UTF-8 text file into a C++ source that defines it as a constant
// std::string_view. A byte array survives any content, where a raw string literal would break on
// its own delimiter. The output is rewritten only when it changes, so that an unchanged input
// does not rebuild what depends on it. Usage: embed_text <input> <output.cpp> <namespace> <name>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "parity/utf8.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed_text <input> <output.cpp> <namespace> <name>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed_text: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!resolve_sound_parity::is_valid_utf8(text)) {
        std::fprintf(stderr, "embed_text: %s is not valid UTF-8\n", argv[1]);
        return 1;
    }

    std::ostringstream out;
    out << "// Generated from " << argv[1] << " by embed_text; do not edit.\n"
        << "#include <string_view>\n\nnamespace " << argv[3] << " {\nnamespace {\nconstexpr char bytes[] = {";
    for (std::size_t k = 0; k < text.size(); ++k) {
        out << (k % 16 == 0 ? "\n   " : "") << ' ' << static_cast<int>(static_cast<signed char>(text[k])) << ',';
    }
    out << "\n    0};\n}  // namespace\n\nextern const std::string_view " << argv[4] << "{bytes, sizeof bytes - 1};\n\n}  // namespace "
        << argv[3] << "\n";

    std::ifstream previous(argv[2], std::ios::binary);
    const std::string old{std::istreambuf_iterator<char>(previous), std::istreambuf_iterator<char>()};
    if (old == out.str()) return 0;
    std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << out.str();
    return 0;
}
