// The sound tables of the bundled synthetic archive.
#pragma once

#include <cstdint>
#include <vector>

#include "support/sound_table_writer.hpp"

namespace ondrelmoor_dat::testing {

/// The two sound tables the verification executable asks about, 0x20000001 (stored compressed)
/// and 0x200000A8, filled for every event 0 to 204 with a mix of answers: waves, events without
/// entries, events whose first wave is 0, and absent events. The pinned events hold their
/// pinned answers.
std::vector<SoundTableSpec> retail_like_tables();

/// An archive laid out like the retail portal archive: the given tables among a few hundred
/// other records, under a directory of several nodes, with 1 KiB blocks.
std::vector<std::uint8_t> build_retail_like_archive(const std::vector<SoundTableSpec>& tables);

}  // namespace ondrelmoor_dat::testing
