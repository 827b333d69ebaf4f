// The library's own fixed errors that more than one operation returns.
#pragma once

#include <expected>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {

[[nodiscard]] inline IoError out_of_memory() { return IoError::with_message(IoErrorKind::OutOfMemory, "out of memory"); }

/// A `DatDatabase` whose contents were moved to another one has no source left to read.
[[nodiscard]] inline std::unexpected<DatError> moved_from() {
    return std::unexpected(DatError(IoError::with_message(IoErrorKind::InvalidInput, "the archive has been moved from")));
}

}  // namespace ondrelmoor_dat
