// What a mount shows: the records of one or more archives laid out as extract writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

namespace ondrelmoor_cli {

/// One file of the mount: the record of `id` from archive number `archive`.
struct MountedRecord {
    std::uint32_t id = 0;
    std::size_t archive = 0;
    ondrelmoor_dat::DatFileEntry entry;
    std::uint64_t size = 0;     // what get_file gives for a whole record
    std::string_view extension;  // "bin", or the kind's with -o kinds
};

/// An id that a later archive hides.
struct Shadowed {
    std::uint32_t id = 0;
    std::size_t hidden = 0;  // the archive whose record is hidden
    std::size_t shown = 0;   // the later one whose record is shown
};

/// `/0xTT/0xXXXXXXXX.ext`: one folder per type, one file per record, a later archive's record
/// in place of an earlier one's with the same id.
class MountTree {
public:
    /// Reads what the files' sizes need (the declared size of each compressed record), and with
    /// `kinds` every record once, for its kind.
    static MountTree build(std::span<const ondrelmoor_dat::DatDatabase> archives, bool kinds);

    [[nodiscard]] std::span<const MountedRecord> records() const { return records_; }  // in id order
    [[nodiscard]] std::span<const Shadowed> shadowed() const { return shadowed_; }
    [[nodiscard]] std::vector<std::uint8_t> types() const;
    [[nodiscard]] std::span<const MountedRecord> of_type(std::uint8_t type) const;

    /// The type of a folder path `/0xTT`, if the mount has that folder.
    [[nodiscard]] std::optional<std::uint8_t> folder(std::string_view path) const;
    /// The record of a file path `/0xTT/0xXXXXXXXX.ext`, or null.
    [[nodiscard]] const MountedRecord* file(std::string_view path) const;

    /// `0x0A000262.wav`: a record's file name.
    [[nodiscard]] static std::string file_name(const MountedRecord& record);

private:
    std::vector<MountedRecord> records_;
    std::vector<Shadowed> shadowed_;
};

}  // namespace ondrelmoor_cli
