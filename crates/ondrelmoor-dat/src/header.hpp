// Reading an archive's header, for the open and for the message of an open that failed.
#pragma once

#include <expected>

#include "ondrelmoor_dat/byte_source.hpp"
#include "ondrelmoor_dat/error.hpp"
#include "ondrelmoor_dat/lib.hpp"

namespace ondrelmoor_dat {

/// The header at byte 320 (read where the open reads it, in lib.cpp). Fails with `BinRead`, naming the field that could not be read.
[[nodiscard]] std::expected<DatHeader, DatError> read_header(const ByteSource& source);

}  // namespace ondrelmoor_dat
