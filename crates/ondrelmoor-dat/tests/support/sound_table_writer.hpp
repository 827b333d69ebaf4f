// Encoding sound tables as records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ondrelmoor_dat::testing {

/// A sound table as the fixtures declare it: for each event, the wave ids of its entries in
/// file order. The answer a correct resolver must give follows from this declaration alone.
struct SoundTableSpec {
    std::uint32_t id = 0;
    std::map<std::uint32_t, std::vector<std::uint32_t>> sounds;
    bool compressed = false;
    /// Stores only this many bytes of the record, to make a table that does not parse.
    std::optional<std::size_t> cut_record_at;

    /// The first listed wave of the event; nothing when absent, without entries, or 0.
    [[nodiscard]] std::optional<std::uint32_t> expected_wave(std::uint32_t event) const;
};

/// The record bytes: a few hash records, then the sounds in ascending event order with
/// arbitrary weights and `unknown` values.
std::vector<std::uint8_t> encode_sound_table(const SoundTableSpec& spec);

}  // namespace ondrelmoor_dat::testing
