// Archives written to temporary files, and the context rendering check.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ondrelmoor_dat/lib.hpp"
#include "support/temp_file.hpp"

namespace ondrelmoor_dat::testing {

/// An archive image written to a temporary file and opened from there.
struct OpenedArchive {
    explicit OpenedArchive(std::span<const std::uint8_t> image) : file(image), result(DatDatabase::open(file.path())) {}

    TempFile file;
    std::expected<DatDatabase, DatError> result;
};

/// Checks that `error` is `BinRead` around `io_message` with one context frame for `field` of
/// `record`, pointing at the line of the library source that reads that field. Returns the
/// rendering with that line number replaced by "<line>", or a description of what is wrong.
std::string context_rendering(const DatError& error, std::string_view field, std::string_view record);

}  // namespace ondrelmoor_dat::testing
