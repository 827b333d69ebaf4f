// Temporary files in fresh temporary directories.
#include "support/temp_file.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ondrelmoor_dat::testing {

TempFile::TempFile(std::span<const std::uint8_t> contents, std::string_view name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrelmoor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
    path_ = directory_ / name;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ondrelmoor_dat::testing
