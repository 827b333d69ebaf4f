// Build-time tool: writes the fixture archive of the C and Python tests into a folder, with the
// answers of the C++ library beside it, so that both bindings are held to what C++ says.
//
//   DIR/basic.dat  the archive, made by the test archive writer
//   DIR/nön-äscii 文件.dat  the same archive under a name that is not ASCII (what a Windows
//                  build must not read in the ANSI code page)
//   DIR/basic.txt  one line per fact, fields separated by single spaces:
//     record ID BIT_FLAGS OFFSET SIZE TIMESTAMP VERSION ok HEX STORED_HEX
//     record ID BIT_FLAGS OFFSET SIZE TIMESTAMP VERSION error STATUS MESSAGE...
//     missing ID STATUS MESSAGE...                   an id the archive does not hold
//     sound_table ID ok HASH_KEY EVENT_COUNT  |  sound_table ID error STATUS MESSAGE...
//     sound_event TABLE EVENT UNKNOWN WAVE:PRIORITY:PROBABILITY:VOLUME...
//     sound TABLE EVENT WAVE                         the answer of resolve_sound, 0 for none
//   Ids are 0x and 8 hex digits, other numbers decimal, bytes lower-case hex ("-" when empty),
//   floats in C99 hexadecimal form, messages with "\n" for a line break.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "../error_mapping.hpp"
#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "support/archive_writer.hpp"
#include "support/hex_text.hpp"
#include "support/sound_table_writer.hpp"

namespace {

using namespace ondrelmoor_dat;
using namespace ondrelmoor_dat::testing;

std::string hex_float(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

std::string error_fields(const DatError& error) {
    std::string message;
    for (const char c : c_api::human_message(error)) message += c == '\n' ? std::string("\\n") : std::string(1, c);
    return std::string(c_api::status_name(c_api::status_of(error))) + " " + message;
}

// Bytes that compress well but are not all alike, so that compression is really exercised.
std::vector<std::uint8_t> text_like(std::size_t size, std::uint32_t seed) {
    static constexpr std::string_view words[] = {"portal ", "wave ", "0x0A000262 ", "sound ", "table ", "event "};
    std::vector<std::uint8_t> out;
    while (out.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        const std::string_view word = words[(seed >> 16) % std::size(words)];
        out.insert(out.end(), word.begin(), word.end());
    }
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> noise(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_abi_fixtures DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    SoundTableSpec sounds;
    sounds.id = 0x20000001;
    sounds.sounds = {{0x07, {0x0A000003}},
                     {0x10, {0, 0x0A000005}},  // a first wave of 0 plays nothing, whatever follows
                     {0x11, {}},
                     {0x58, {0x0A000262, 0x0A000001}}};
    SoundTableSpec cut = sounds;
    cut.id = 0x20000002;
    cut.cut_record_at = 11;

    ArchiveWriter writer(256);
    std::vector<DatFileEntry> entries = {
        writer.add_record(0x01000001, bytes_of("a short record, stored as it is")),
        writer.add_record(0x01000002, text_like(2000, 1), /*compressed=*/true),
        writer.add_record(0x01000003, {}),
        writer.add_record(0x0A000262, noise(5000, 2)),
        writer.add_record(0x20000001, encode_sound_table(sounds), /*compressed=*/true),
        writer.add_record(0x20000002, encode_sound_table(cut)),
        writer.add_record(0xFFFFFFF0, bytes_of("the top bit of the id is set")),
    };
    DatFileEntry fragmented;
    fragmented.id = 0x01000004;
    const std::vector<std::uint8_t> fragmented_bytes = noise(1500, 3);
    fragmented.offset = writer.add_fragmented_chain(fragmented_bytes);
    fragmented.size = static_cast<std::uint32_t>(fragmented_bytes.size());
    entries.push_back(fragmented);
    for (DatFileEntry& entry : entries) {
        entry.timestamp = 1700000000u + entry.id % 1000u;
        entry.version = entry.id & 0xFFu;
    }
    DatFileEntry damaged;  // its chain starts past the end of the file
    damaged.id = 0x0F000001;
    damaged.offset = 0x00F00000;
    damaged.size = 100;
    entries.push_back(damaged);
    writer.add_directory(entries);
    const std::vector<std::uint8_t> image = writer.bytes();
    std::ofstream(dir / "basic.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    // Removed first: mingw's copy_file refuses to replace a file even with overwrite_existing,
    // which failed every rebuild of the fixtures there.
    const std::filesystem::path copy = dir / std::filesystem::path(u8"n\u00f6n-\u00e4scii \u6587\u4ef6.dat");
    std::error_code copy_error;
    std::filesystem::remove(copy, copy_error);
    std::filesystem::copy_file(dir / "basic.dat", copy, copy_error);
    if (copy_error) {
        std::cerr << "make_abi_fixtures: cannot copy basic.dat: " << copy_error.message() << "\n";
        return 1;
    }

    auto archive = DatDatabase::open_memory(image);
    if (!archive) {
        std::cerr << "make_abi_fixtures: the fixture does not open: " << archive.error().debug() << "\n";
        return 1;
    }
    std::ofstream listing(dir / "basic.txt");
    for (const auto& [id, entry] : archive->file_index()) {
        listing << "record " << hex_id(id) << ' ' << entry.bit_flags << ' ' << entry.offset << ' ' << entry.size << ' '
                << entry.timestamp << ' ' << entry.version << ' ';
        auto record = archive->get_file(id);
        auto stored = archive->read_file_data(entry.offset, entry.size);
        if (record && stored) {
            listing << "ok " << hex_text(*record) << ' ' << hex_text(*stored) << '\n';
        } else {
            listing << "error " << error_fields(record ? stored.error() : record.error()) << '\n';
        }
    }
    for (const std::uint32_t id : {0x01000005u, 0u}) {
        auto record = archive->get_file(id);
        listing << "missing " << hex_id(id) << ' ' << error_fields(record.error()) << '\n';
    }
    for (const std::uint32_t table_id : {sounds.id, cut.id}) {
        auto record = archive->get_file(table_id);
        if (!record) return 1;
        auto table = SoundTable::unpack(*record);
        if (!table) {
            listing << "sound_table " << hex_id(table_id) << " error "
                    << error_fields(DatError(std::move(table.error()))) << '\n';
            continue;
        }
        listing << "sound_table " << hex_id(table_id) << " ok " << table->hash_key << ' ' << table->sounds.size()
                << '\n';
        const std::map<std::uint32_t, SoundData> ordered(table->sounds.begin(), table->sounds.end());
        for (const auto& [event, data] : ordered) {
            listing << "sound_event " << hex_id(table_id) << ' ' << hex_id(event) << ' ' << data.unknown;
            for (const SoundEntry& e : data.entries) {
                listing << ' ' << hex_id(e.wave_did) << ':' << hex_float(e.priority) << ':' << hex_float(e.probability)
                        << ':' << hex_float(e.volume);
            }
            listing << '\n';
        }
        for (const std::uint32_t event : {0x07u, 0x10u, 0x11u, 0x58u, 0x99u}) {
            listing << "sound " << hex_id(table_id) << ' ' << hex_id(event) << ' '
                    << hex_id(table->resolve_sound(event).value_or(0)) << '\n';
        }
    }
    return listing.good() ? 0 : 1;
}
