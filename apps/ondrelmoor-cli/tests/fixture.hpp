// The archives the tool's tests run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/archive_writer.hpp"
#include "support/sound_table_writer.hpp"
#include "support/temp_file.hpp"

// The archives the tool's tests run on, made by the test archive writer.
namespace ondrelmoor_cli_test {

struct FixtureRecord {
    ondrelmoor_dat::DatFileEntry entry;  // as written into the directory
    std::vector<std::uint8_t> data;      // what get_file must give
};

/// A small archive of every kind of record: plain and compressed, one spanning several blocks,
/// an empty one, three types, two sound tables (one compressed), with timestamps, versions and
/// a version string. `writer` still holds it, so a test can damage a copy before writing it.
struct Fixture {
    ondrelmoor_dat::testing::ArchiveWriter writer{64};
    std::vector<FixtureRecord> records;  // in id order
    ondrelmoor_dat::testing::SoundTableSpec table;

    [[nodiscard]] const FixtureRecord& record(std::uint32_t id) const;
};

[[nodiscard]] Fixture small_fixture();

/// Where a compressed record's declared size is stored (the first word of its first payload).
[[nodiscard]] std::uint32_t declared_size_at(const ondrelmoor_dat::DatFileEntry& entry);

/// An archive image written to a file `fixture.dat` in a fresh temporary folder.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::vector<std::uint8_t>& image) : file_(image, "fixture.dat") {}

    [[nodiscard]] const std::filesystem::path& path() const { return file_.path(); }
    [[nodiscard]] const std::filesystem::path& directory() const { return file_.directory(); }

private:
    ondrelmoor_dat::testing::TempFile file_;
};

}  // namespace ondrelmoor_cli_test
