// The answer sheet the stand-in reference tool replays.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/sound_table_writer.hpp"

namespace ondrelmoor_dat::testing {

/// The sound events every table is asked about: 0 to 204.
inline constexpr std::uint32_t max_parity_event = 204;

/// The answers a correct reference tool gives for every table and event 0..204, derived from the
/// table declarations alone, one line each: "<table 0xHEX> <event> <wave 0xHEX | none>". This is
/// the sheet the stand-in tool replays. `alter` may change an answer before it is written.
std::string reference_answer_sheet(
    const std::vector<SoundTableSpec>& tables,
    const std::function<std::optional<std::uint32_t>(std::uint32_t table, std::uint32_t event,
                                                      std::optional<std::uint32_t> correct)>& alter = {});

}  // namespace ondrelmoor_dat::testing
