// Build-time tool: writes the bundled demo inputs of resolve_sound_parity into a folder: a
// synthetic archive laid out like the retail client_portal.dat, and the answer sheet that the
// stand-in reference tool (built into the same folder as `dotnet`) replays.
// Usage: make_bundled_fixture <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/reference_answers.hpp"
#include "support/retail_like_archive.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bundled_fixture <folder>\n");
        return 2;
    }
    namespace testing = ondrelmoor_dat::testing;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto tables = testing::retail_like_tables();
    const auto image = testing::build_retail_like_archive(tables);
    std::ofstream(folder / "client_portal.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ofstream(folder / "Loamwright.Terminal.dll", std::ios::binary) << testing::reference_answer_sheet(tables);
    return 0;
}
