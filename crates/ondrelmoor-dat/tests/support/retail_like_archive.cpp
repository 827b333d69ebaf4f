// The sound tables of the bundled synthetic archive.
#include "support/retail_like_archive.hpp"

#include <algorithm>
#include <random>

#include "support/archive_writer.hpp"

namespace ondrelmoor_dat::testing {

namespace {

std::map<std::uint32_t, std::vector<std::uint32_t>> mixed_sounds(std::uint32_t seed) {
    std::map<std::uint32_t, std::vector<std::uint32_t>> sounds;
    for (std::uint32_t event = 0; event <= 204; ++event) {
        const std::uint32_t pick = (event * 7 + seed) % 13;
        if (pick == 0) continue;                                       // absent
        if (pick == 1) sounds[event] = {};                             // no entries
        else if (pick == 2) sounds[event] = {0, 0x0A000300 + event};   // first wave 0
        else sounds[event] = {0x0A000400 + event * 2 + seed, 0x0A000001};
    }
    return sounds;
}

}  // namespace

std::vector<SoundTableSpec> retail_like_tables() {
    SoundTableSpec first{.id = 0x20000001, .sounds = mixed_sounds(3), .compressed = true, .cut_record_at = {}};
    first.sounds[0x58] = {0x0A000262, 0x0A000263};  // ShieldUp
    first.sounds[0x5B] = {0x0A000274};              // EnchantDown
    first.sounds.erase(0x46);                       // Ambient1
    SoundTableSpec second{.id = 0x200000A8, .sounds = mixed_sounds(5), .compressed = false, .cut_record_at = {}};
    second.sounds[0x1F] = {0x0A000519, 0x0A00051A};  // Swoosh2
    second.sounds[0x46] = {0, 0x0A000777};           // Ambient1: the first entry plays nothing
    return {first, second};
}

std::vector<std::uint8_t> build_retail_like_archive(const std::vector<SoundTableSpec>& tables) {
    ArchiveWriter writer(1024);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t k = 0; k < 300; ++k) {
        std::vector<std::uint8_t> wave(200 + (k * 37) % 3000, static_cast<std::uint8_t>(k));
        entries.push_back(writer.add_record(0x0A000000 + k * 5, wave, k % 3 == 0));
    }
    for (const SoundTableSpec& table : tables) {
        entries.push_back(writer.add_record(table.id, encode_sound_table(table), table.compressed));
    }
    // Mixed in with the other records so that the tables do not sit at a predictable place.
    std::mt19937 random(7);
    std::shuffle(entries.begin(), entries.end(), random);
    writer.add_directory(entries);
    return writer.bytes();
}

}  // namespace ondrelmoor_dat::testing
