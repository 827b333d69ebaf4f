// The archives the tool's tests run on, made by the test archive writer.
#include "fixture.hpp"

#include <algorithm>
#include <stdexcept>

namespace ondrelmoor_cli_test {

using ondrelmoor_dat::DatFileEntry;

// Builds the archive that the tool's tests share, together with the list of what a reader must get
// back from it. small_fixture adds each record to the writer and to Fixture::records, then writes
// the directory, fills in the header and sorts the list. Tests look up what they expect with
// record, which throws on an unknown id so that a mistyped one fails the test. The writer stays in
// the fixture, so a test can patch bytes before it takes the image.
const FixtureRecord& Fixture::record(std::uint32_t id) const {
    for (const FixtureRecord& r : records) {
        if (r.entry.id == id) return r;
    }
    throw std::out_of_range("no such fixture record");
}

Fixture small_fixture() {
    Fixture f;
    auto& writer = f.writer;
    const auto add = [&](std::uint32_t id, std::vector<std::uint8_t> data, bool compressed, std::uint32_t timestamp,
                         std::uint32_t version) {
        DatFileEntry entry = writer.add_record(id, data, compressed);
        // Timestamp and version are set on the returned entry, so they reach the archive only
        // through add_directory below.
        entry.timestamp = timestamp;
        entry.version = version;
        f.records.push_back({entry, std::move(data)});
    };
    // 150 bytes fill three payloads of a 64-byte block: 60, 60 and 30.
    std::vector<std::uint8_t> counting(150);
    for (std::size_t k = 0; k < counting.size(); ++k) counting[k] = static_cast<std::uint8_t>(k);
    std::vector<std::uint8_t> repetitive;
    for (int k = 0; k < 40; ++k) {
        for (const char c : std::string_view("wave data ")) repetitive.push_back(static_cast<std::uint8_t>(c));
    }

    add(0x0A000001, counting, false, 1700000000, 3);    // several 60-byte payloads
    add(0x0A000002, repetitive, true, 1600000000, 1);   // 400 bytes, stored much smaller
    add(0x0A000003, {}, false, 0, 0);                   // an empty record is a record
    add(0x0D000010, {1, 2, 3, 4, 5}, false, 1234567890, 7);

    f.table = {.id = 0x20000001, .sounds = {}, .compressed = false, .cut_record_at = {}};
    f.table.sounds[0x58] = {0x0A000262, 0x0A000263};
    f.table.sounds[0x05] = {0x0A000001};
    // A sound with no records at all; the next one has a zero among its ids.
    f.table.sounds[0x100] = {};
    f.table.sounds[0x1F] = {0, 0x0A000777};
    add(f.table.id, ondrelmoor_dat::testing::encode_sound_table(f.table), false, 1500000000, 2);
    ondrelmoor_dat::testing::SoundTableSpec second{.id = 0x20000002, .sounds = {{1, {0x0A000002}}}, .compressed = true,
                                                   .cut_record_at = {}};
    add(second.id, ondrelmoor_dat::testing::encode_sound_table(second), true, 1500000001, 2);

    std::vector<DatFileEntry> entries;
    for (const FixtureRecord& r : f.records) entries.push_back(r.entry);
    // Records were added in rising id order, so the directory runs from 0x20000002 down to
    // 0x0A000001.
    std::reverse(entries.begin(), entries.end());  // directory order is not id order
    writer.add_directory(entries);

    auto& header = writer.header();
    header.engine_version = 3;
    header.game_version = 7;
    header.version_minor = 2;
    const std::string_view version = "fixture v1";
    std::copy(version.begin(), version.end(), header.version_string.begin());
    // Keeps the promise that records is in id order, even if the add calls above are rearranged.
    std::sort(f.records.begin(), f.records.end(),
              [](const FixtureRecord& a, const FixtureRecord& b) { return a.entry.id < b.entry.id; });
    return f;
}

// Skips the 4-byte word that starts the block, ahead of the payload.
std::uint32_t declared_size_at(const DatFileEntry& entry) { return entry.offset + 4; }

}  // namespace ondrelmoor_cli_test
