// How many directory nodes an archive has and how deep they go: what `ondrelmoor-dat info` and
// the browser viewer show beside the header.
#pragma once

#include <cstdint>
#include <expected>

#include <ondrelmoor_dat/lib.hpp>

namespace ondrelmoor_apps {

struct DirectoryShape {
    std::uint64_t nodes = 0;
    std::uint32_t depth = 0;  // levels, the root's being 1
};

/// The same walk as the one that built the index (which has already refused loops and shared
/// nodes), counting nodes and levels instead of entries.
[[nodiscard]] std::expected<DirectoryShape, ondrelmoor_dat::DatError> directory_shape(
    const ondrelmoor_dat::DatDatabase& archive);

}  // namespace ondrelmoor_apps
