// Encoding sound tables as records.
#include "support/sound_table_writer.hpp"

#include <algorithm>
#include <bit>

#include "support/archive_writer.hpp"

namespace ondrelmoor_dat::testing {

// Turns a declared sound table into record bytes and gives the answer expected from the same
// declaration. The two sides share nothing but the spec, so the expected wave does not depend on
// the encoding or on where the record is cut.
std::optional<std::uint32_t> SoundTableSpec::expected_wave(std::uint32_t event) const {
    const auto found = sounds.find(event);
    if (found == sounds.end() || found->second.empty() || found->second.front() == 0) return std::nullopt;
    return found->second.front();
}

std::vector<std::uint8_t> encode_sound_table(const SoundTableSpec& spec) {
    std::vector<std::uint8_t> out;
    append_u32(out, spec.id);
    append_u32(out, 0x1234);  // hash_key
    append_u32(out, 2);       // hash records
    for (std::uint32_t word : {0xAAu, 1u, 2u, 3u, 0xBBu, 4u, 5u, 6u}) append_u32(out, word);
    append_u32(out, static_cast<std::uint32_t>(spec.sounds.size()));
    for (const auto& [event, waves] : spec.sounds) {
        append_u32(out, event);
        append_u32(out, static_cast<std::uint32_t>(waves.size()));
        // The weight only makes entries differ: the second entry has weight 1.5, so it stores 1.5,
        // 0.375 and 0.8125.
        float weight = 1.0f;
        for (std::uint32_t wave : waves) {
            append_u32(out, wave);
            append_u32(out, std::bit_cast<std::uint32_t>(weight));         // priority
            append_u32(out, std::bit_cast<std::uint32_t>(weight / 4));     // probability
            append_u32(out, std::bit_cast<std::uint32_t>(1.0f - weight / 8));  // volume
            weight += 0.5f;
        }
        append_u32(out, event ^ 0x5A5A5A5Au);  // unknown
    }
    // The counts written earlier still describe the whole table after a cut. The min keeps a cut
    // beyond the end from padding the record with zeros.
    if (spec.cut_record_at) out.resize(std::min(out.size(), *spec.cut_record_at));
    return out;
}

}  // namespace ondrelmoor_dat::testing
