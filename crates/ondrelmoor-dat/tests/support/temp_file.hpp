// Temporary files in fresh temporary directories.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace ondrelmoor_dat::testing {

/// A file in a fresh temporary directory, removed with the directory when this goes away.
class TempFile {
public:
    explicit TempFile(std::span<const std::uint8_t> contents, std::string_view name = "archive.dat");
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
    std::filesystem::path path_;
};

}  // namespace ondrelmoor_dat::testing
