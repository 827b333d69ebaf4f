// Replays inputs through a fuzz harness without libFuzzer, so that every build (the sanitizer
// build included) runs the kept regression inputs and seeds. Arguments are files or folders;
// files ending in ".hex" hold the input as hexadecimal text (white space and '#' comments
// ignored), so that no opaque binary needs to live in the repository.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> read_input(const std::filesystem::path& path) {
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

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int k = 1; k < argc; ++k) {
        const std::filesystem::path root = argv[k];
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else {
            files.push_back(root);
        }
        for (const auto& file : files) {
            const auto input = read_input(file);
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed == 0 ? 1 : 0;
}
