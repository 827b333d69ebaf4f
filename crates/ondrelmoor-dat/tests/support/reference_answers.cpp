// The answer sheet the stand-in reference tool replays.
#include "support/reference_answers.hpp"

#include <cstdio>

namespace ondrelmoor_dat::testing {

std::string reference_answer_sheet(
    const std::vector<SoundTableSpec>& tables,
    const std::function<std::optional<std::uint32_t>(std::uint32_t, std::uint32_t, std::optional<std::uint32_t>)>&
        alter) {
    std::string sheet;
    for (const SoundTableSpec& table : tables) {
        for (std::uint32_t event = 0; event <= max_parity_event; ++event) {
            std::optional<std::uint32_t> wave = table.expected_wave(event);
            if (alter) wave = alter(table.id, event, wave);
            char line[64];
            if (wave) {
                std::snprintf(line, sizeof line, "0x%08X %u 0x%08X\n", table.id, event, *wave);
            } else {
                std::snprintf(line, sizeof line, "0x%08X %u none\n", table.id, event);
            }
            sheet += line;
        }
    }
    return sheet;
}

}  // namespace ondrelmoor_dat::testing
