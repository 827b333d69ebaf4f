// make_fixtures DIR: the web tests' archives, with the native library's answers about them.
//
// Writes into DIR a small archive of several record types (sound tables among them, compressed
// and fragmented records), the same with one record's chain broken, a file that is not an
// archive, an archive cut short, an empty file and an archive of 100 000 records. manifest.json
// beside them holds what the native library says of each: the header, every record's length and
// hash (decompressed and as stored) or its error message, every sound table's events and
// resolutions, and the answers on testdata/sound_table_vectors.txt. The Node tests hold the
// WebAssembly modules to these answers; the browser test compares its open time of the big
// archive with the native one printed here.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "support/archive_writer.hpp"
#include "support/sound_table_writer.hpp"
#include "support/sound_vectors.hpp"

namespace {

namespace fs = std::filesystem;
using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::SoundTable;
using ondrelmoor_dat::testing::ArchiveWriter;
using ondrelmoor_dat::testing::encode_sound_table;
using ondrelmoor_dat::testing::SoundTableSpec;

constexpr std::uint32_t big_record_count = 100'000;
constexpr int native_open_runs = 7;

// FNV-1a, 32 bits: short to write down, and the tests compute it in a few lines of JavaScript.
std::uint32_t fnv1a(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x01000193u;
    return hash;
}

// A deterministic generator, so that every run writes the same files.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }
};

std::vector<std::uint8_t> record_bytes(Random& random, std::size_t size, bool repetitive) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t k = 0; k < size; ++k) {
        static constexpr std::string_view pattern = "wave data, wave data; ";
        out[k] = repetitive ? static_cast<std::uint8_t>(pattern[k % pattern.size()] + static_cast<char>(k / 97 % 3))
                            : static_cast<std::uint8_t>(random.next());
    }
    return out;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
    std::string out;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(byte));
        out += digits;
    }
    return out;
}

std::string optional_wave(std::optional<std::uint32_t> wave) { return wave ? std::to_string(*wave) : "null"; }

// A sound table's hash key, its events in ascending order with their entries and the library's
// resolution, and its hash records in ascending order of their key.
std::string sound_table_json(const SoundTable& table) {
    std::vector<std::uint32_t> events;
    for (const auto& [event, data] : table.sounds) events.push_back(event);
    std::sort(events.begin(), events.end());
    std::string out =
        "{\"id\":" + std::to_string(table.id) + ",\"hash_key\":" + std::to_string(table.hash_key) + ",\"events\":[";
    for (std::size_t k = 0; k < events.size(); ++k) {
        const auto& data = table.sounds.at(events[k]);
        out += std::string(k ? "," : "") + "{\"event\":" + std::to_string(events[k]) +
               ",\"unknown\":" + std::to_string(data.unknown) + ",\"entries\":[";
        for (std::size_t e = 0; e < data.entries.size(); ++e) {
            const auto& entry = data.entries[e];
            out += std::string(e ? "," : "") + "[" + std::to_string(entry.wave_did) + "," + number(entry.priority) +
                   "," + number(entry.probability) + "," + number(entry.volume) + "]";
        }
        out += "],\"resolved\":" + optional_wave(table.resolve_sound(events[k])) + "}";
    }
    out += "],\"hashes\":[";
    const auto keys = table.sorted_hash_keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto& values = table.hashes.at(keys[k]);
        out += std::string(k ? "," : "") + "[" + std::to_string(keys[k]) + "," + std::to_string(values.value0) + "," +
               std::to_string(values.value1) + "," + std::to_string(values.value2) + "]";
    }
    return out + "]}";
}

// What the library says of one archive file: opened from its path, as the tool opens it.
std::string describe_archive(const fs::path& path, bool with_sound_tables) {
    std::string out = "{\"length\":" + std::to_string(fs::file_size(path));
    auto opened = DatDatabase::open(path);
    if (!opened) {
        // What the C ABI, and so the page, says of a file that fails to open.
        const std::string message = ondrelmoor_dat::open_failure_message(opened.error(), ondrelmoor_dat::header_claims(path));
        return out + ",\"open_error\":" + json_string(message) + "}";
    }
    const DatDatabase& archive = *opened;
    const auto& h = archive.header();
    std::string version_string;
    for (const std::uint8_t byte : h.version_string) version_string += byte == 0 ? '\0' : static_cast<char>(byte);
    out += ",\"header\":{\"magic\":" + std::to_string(h.magic) + ",\"block_size\":" + std::to_string(h.block_size) +
           ",\"file_size\":" + std::to_string(h.file_size) + ",\"root_offset\":" + std::to_string(h.root_offset) +
           ",\"engine_version\":" + std::to_string(h.engine_version) +
           ",\"game_version\":" + std::to_string(h.game_version) +
           ",\"version_minor\":" + std::to_string(h.version_minor) +
           ",\"version_string\":" + json_string(version_string.substr(0, version_string.find('\0'))) + "}";
    // Records as [id, flags, offset, size, length or null, hash or null, error or null,
    // stored hash or null]: 100 000 of them stay a few megabytes.
    out += ",\"records\":[";
    std::vector<std::uint8_t> bytes;
    bool first = true;
    std::vector<std::string> tables;
    for (const auto& [id, entry] : archive.file_index()) {
        out += first ? "\n[" : ",\n[";
        first = false;
        out += std::to_string(id) + "," + std::to_string(entry.bit_flags) + "," + std::to_string(entry.offset) + "," +
               std::to_string(entry.size) + ",";
        const auto record = archive.get_file(id);
        if (record) {
            out += std::to_string(record->size()) + "," + std::to_string(fnv1a(*record)) + ",null,";
        } else {
            out += "null,null," + json_string(record.error().message()) + ",";
        }
        const auto stored = archive.read_file_data(entry.offset, entry.size);
        out += stored ? std::to_string(fnv1a(*stored)) : "null";
        out += "]";
        if (with_sound_tables && id >> 24 == 0x20 && record) {
            const auto table = SoundTable::unpack(*record);
            tables.push_back(table ? sound_table_json(*table)
                                   : "{\"id\":" + std::to_string(id) + ",\"error\":" + json_string(ondrelmoor_dat::DatError(table.error()).message()) + "}");
        }
    }
    out += "]";
    if (with_sound_tables) {
        out += ",\"sound_tables\":[";
        for (std::size_t k = 0; k < tables.size(); ++k) out += (k ? ",\n" : "\n") + tables[k];
        out += "]";
    }
    return out + "}";
}

std::string vectors_json(std::string& error) {
    const auto cases = ondrelmoor_dat::testing::load_sound_vectors(error);
    if (!error.empty()) return {};
    std::string out = "[";
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& vector = cases[k];
        out += std::string(k ? ",\n" : "\n") + "{\"name\":" + json_string(vector.name) + ",\"bytes\":\"" +
               hex_of(vector.bytes) + "\"";
        // The message as the C ABI gives it, through DatError.
        const auto table = SoundTable::unpack(vector.bytes);
        if (!table) {
            out += ",\"error\":" + json_string(ondrelmoor_dat::DatError(table.error()).message()) + "}";
            continue;
        }
        // The file's questions, then every event of the table and its neighbours.
        std::vector<std::uint32_t> events;
        for (const auto& resolution : vector.resolutions) events.push_back(resolution.event);
        for (const auto& [event, data] : table->sounds) {
            events.push_back(event);
            events.push_back(event + 1);
        }
        out += ",\"resolve\":[";
        for (std::size_t e = 0; e < events.size(); ++e) {
            out += std::string(e ? "," : "") + "[" + std::to_string(events[e]) + "," +
                   optional_wave(table->resolve_sound(events[e])) + "]";
        }
        out += "],\"table\":" + sound_table_json(*table) + "}";
    }
    return out + "]";
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void set_version_string(ArchiveWriter& writer, std::string_view text) {
    auto& field = writer.header().version_string;
    field.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

// Several types, records of one block and of many, compressed, fragmented and empty ones, and
// three sound tables: a plain one, a compressed one and one cut short that does not parse.
std::vector<std::uint8_t> small_archive(std::optional<std::uint32_t> break_chain_of = std::nullopt) {
    ArchiveWriter writer(256);
    writer.header().engine_version = 3;
    writer.header().game_version = 7;
    writer.header().version_minor = 2;
    set_version_string(writer, "web fixture");
    Random random{42};
    std::vector<DatFileEntry> entries;
    std::map<std::uint32_t, std::uint32_t> first_blocks;
    const auto add = [&](std::uint32_t id, const std::vector<std::uint8_t>& bytes, bool compressed = false) {
        entries.push_back(writer.add_record(id, bytes, compressed));
        first_blocks[id] = entries.back().offset;
    };
    for (std::uint32_t k = 0; k < 12; ++k) {
        add(0x0A000000 + k * 0x10, record_bytes(random, 40 + k * 150, k % 3 == 1), k % 3 == 1);
    }
    add(0x0A000100, {});
    add(0x0D000001, record_bytes(random, 1000, false));
    add(0x0D000002, record_bytes(random, 3, false));
    add(0x0E000001, record_bytes(random, 20000, true), true);
    add(0x01000001, record_bytes(random, 700, false));
    {
        const auto fragmented = record_bytes(random, 900, false);
        entries.push_back(writer.add_record(0x06000001, {}, false));
        entries.back().offset = writer.add_fragmented_chain(fragmented);
        entries.back().size = static_cast<std::uint32_t>(fragmented.size());
        first_blocks[0x06000001] = entries.back().offset;
    }
    SoundTableSpec plain{.id = 0x20000001,
                         .sounds = {{0x01, {0x0A000010, 0x0A000020}},
                                    {0x05, {0x0A000030}},
                                    {0x46, {}},
                                    {0x47, {0, 0x0A000040}},
                                    {0x58, {0x0A000050, 0x0A000060, 0x0A000070}},
                                    {0xC8, {0x0A0000B0}}},
                         .compressed = false,
                         .cut_record_at = std::nullopt};
    SoundTableSpec compressed{.id = 0x20000002, .sounds = {}, .compressed = true, .cut_record_at = std::nullopt};
    for (std::uint32_t event = 0; event < 40; event += 3) {
        compressed.sounds[event] = {0x0A000000 + (event % 12) * 0x10, 0x0A000100};
    }
    SoundTableSpec cut{.id = 0x20000003, .sounds = {{0x01, {0x0A000010}}, {0x02, {0x0A000020}}}, .compressed = false, .cut_record_at = 30};
    for (const SoundTableSpec* spec : {&plain, &compressed, &cut}) add(spec->id, encode_sound_table(*spec), spec->compressed);

    if (break_chain_of) {
        // The record's second block links past the end of the file.
        const std::uint32_t first = first_blocks.at(*break_chain_of);
        std::vector<std::uint8_t> image = writer.bytes();
        std::uint32_t second = 0;
        for (std::uint32_t k = 0; k < 4; ++k) second |= std::uint32_t{image[first + k]} << (8 * k);
        if (second == 0) throw std::runtime_error("the record to break has a single block");
        writer.patch_u32(second, 0x7FFFFF00);
    }
    writer.add_directory(entries);
    return writer.bytes();
}

// 100 000 records of ten types, 16 to 240 bytes, a quarter of them compressed: a directory of
// about 1 640 nodes, which is what opening reads.
std::vector<std::uint8_t> big_archive() {
    ArchiveWriter writer(256);
    set_version_string(writer, "web 100k");
    Random random{7};
    std::vector<DatFileEntry> entries;
    entries.reserve(big_record_count);
    static constexpr std::uint32_t types[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x0A, 0x0D, 0x0E};
    for (std::uint32_t k = 0; k < big_record_count; ++k) {
        const std::uint32_t id = types[k % 10] << 24 | (k / 10) * 3;
        const bool compressed = k % 4 == 1;
        entries.push_back(writer.add_record(id, record_bytes(random, 16 + random.below(225), compressed), compressed));
    }
    // As the client's own archives have it: a search tree by id.
    std::sort(entries.begin(), entries.end(), [](const DatFileEntry& a, const DatFileEntry& b) { return a.id < b.id; });
    writer.add_search_tree(entries);
    return writer.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    try {
        const fs::path dir = argv[1];
        fs::create_directories(dir);

        const auto small = small_archive();
        write_file(dir / "small.dat", small);
        write_file(dir / "broken_chain.dat", small_archive(0x0A000050));
        const std::string text = "This is a plain text file, not an archive. It is long enough to hold a header.\n";
        std::vector<std::uint8_t> not_archive;
        while (not_archive.size() < 4096) not_archive.insert(not_archive.end(), text.begin(), text.end());
        write_file(dir / "not_archive.dat", not_archive);
        write_file(dir / "truncated.dat", std::span(small).first(small.size() / 2));
        write_file(dir / "empty.dat", {});
        write_file(dir / "big100k.dat", big_archive());

        // The open of the big archive, timed as the browser test times the page's.
        std::vector<double> times;
        for (int run = 0; run < native_open_runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const auto opened = DatDatabase::open(dir / "big100k.dat");
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            if (!opened || opened->file_index().size() != big_record_count) {
                std::fprintf(stderr, "make_fixtures: the 100k archive does not open as written\n");
                return 1;
            }
            times.push_back(took.count());
        }
        std::sort(times.begin(), times.end());
        const double native_open_ms = times[times.size() / 2];

        std::string error;
        const std::string vectors = vectors_json(error);
        if (!error.empty()) {
            std::fprintf(stderr, "make_fixtures: %s\n", error.c_str());
            return 1;
        }
        std::string manifest = "{\"native_open_ms\":" + number(native_open_ms) + ",\n\"archives\":{";
        const char* names[] = {"small.dat", "broken_chain.dat", "not_archive.dat", "truncated.dat", "empty.dat",
                               "big100k.dat"};
        for (std::size_t k = 0; k < std::size(names); ++k) {
            const bool small_one = std::string_view(names[k]) != "big100k.dat";
            manifest += std::string(k ? ",\n" : "\n") + json_string(names[k]) + ":" + describe_archive(dir / names[k], small_one);
        }
        manifest += "},\n\"vectors\":" + vectors + "}\n";
        write_file(dir / "manifest.json", std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));

        std::printf("native open of big100k.dat (%u records): %.3f ms (median of %d)\n", big_record_count,
                    native_open_ms, native_open_runs);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_fixtures: %s\n", e.what());
        return 1;
    }
}
