// Temporary files in fresh temporary directories.
#include "support/temp_file.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace ondrelmoor_dat::testing {

// Creates a directory of its own for each object, writes the contents to a file in it, and removes
// the whole directory on destruction. Copies or other files a test puts there go with it.
TempFile::TempFile(std::span<const std::uint8_t> contents, std::string_view name) {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if create_directory made it.
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 100) std::abort();
        directory_ = std::filesystem::temp_directory_path() / ("ondrelmoor-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(directory_, error)) break;
    }
#else
    // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrelmoor-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
#endif
    path_ = directory_ / name;
    // The stream closes when the constructor returns, so the bytes are flushed before a test opens
    // the path.
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
}

TempFile::~TempFile() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace ondrelmoor_dat::testing
