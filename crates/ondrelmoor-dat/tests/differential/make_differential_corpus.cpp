// Build-time tool: writes the inputs of the differential run of the managed (C#) reader into a
// folder, with this library's answers beside them, so that the two readers are compared record
// by record, byte for byte and error kind for error kind.
//
// Usage: make_differential_corpus OUT SEEDS REGRESSIONS
//   SEEDS        the fuzz seed corpora (a folder per harness: archive, decompress, sound_table)
//   REGRESSIONS  the fuzz regression inputs (the same subfolders; ".hex" files are hexadecimal
//                text with '#' comments)
//
// OUT/inputs/KIND/NAME  every input as plain bytes, KIND being archive, decompress or sound_table;
//                       generated archives are named generated_valid_N and generated_damaged_N,
//                       crafted hostile ones hostile_NAME
// OUT/answers.txt       for each input, a block of lines, fields separated by single spaces:
//   case KIND NAME
//   open ok ENTRIES | open error KIND MESSAGE
//   entry ID BIT_FLAGS OFFSET SIZE TIMESTAMP VERSION     every index entry, ascending id
//   record ID ok HEX | record ID error KIND MESSAGE      get_file, ascending id, within the budget
//   missing ID error KIND MESSAGE                        get_file of an id the index lacks
//   output HEX                                           decompress_lrs
//   table ok ID HASH_KEY | table error KIND MESSAGE      SoundTable::unpack
//   hash KEY V0 V1 V2                                    ascending key
//   sound EVENT UNKNOWN RESOLVED WAVE:PRIORITY:PROBABILITY:VOLUME...   ascending event,
//                                                        floats as their bit patterns
//   end
// Ids and bit patterns are 0x and 8 upper-case hex digits, other numbers decimal, bytes
// lower-case hex ("-" when empty), KIND the variant name (Io, BinRead, NotFound, Corruption, ...).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/utils.hpp"
#include "support/archive_writer.hpp"
#include "support/hex_text.hpp"
#include "support/fuzz_input.hpp"
#include "support/lzss_compressor.hpp"
#include "support/retail_like_archive.hpp"
#include "support/sound_table_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ondrelmoor_dat;
using namespace ondrelmoor_dat::testing;
using Bytes = std::vector<std::uint8_t>;

// Records are fetched in id order until their stored sizes add up to this many times the input:
// a damaged directory may point every entry at the whole file. The managed side applies the same rule.
constexpr std::uint64_t fetch_budget_per_input_byte = 16;
constexpr std::uint64_t fetch_budget_floor = 1 << 20;

std::string kind_of(const DatError& error) {
    static constexpr const char* names[] = {"Io", "BinRead", "NotFound", "DuplicateId", "DuplicateNamespacedId",
                                            "InvalidMagic", "UnsupportedVersion", "InvalidNamespace", "Corruption",
                                            "DecompressionFailed", "PathError", "Other"};
    return names[error.value().index()];
}

std::string error_fields(const DatError& error) { return kind_of(error) + " " + error.message(); }

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void answer_archive(const fs::path& file, std::uint64_t input_size, std::ostream& out) {
    auto archive = DatDatabase::open(file);
    if (!archive) {
        out << "open error " << error_fields(archive.error()) << '\n';
        return;
    }
    std::vector<DatFileEntry> entries;
    for (const auto& [id, entry] : archive->file_index()) entries.push_back(entry);
    std::ranges::sort(entries, {}, &DatFileEntry::id);
    out << "open ok " << entries.size() << '\n';
    for (const DatFileEntry& e : entries) {
        out << "entry " << hex_id(e.id) << ' ' << e.bit_flags << ' ' << e.offset << ' ' << e.size << ' '
            << e.timestamp << ' ' << e.version << '\n';
    }
    std::uint64_t budget = std::max(fetch_budget_floor, input_size * fetch_budget_per_input_byte);
    for (const DatFileEntry& e : entries) {
        if (e.size > budget) break;
        budget -= e.size;
        auto record = archive->get_file(e.id);
        out << "record " << hex_id(e.id) << ' ';
        if (record) {
            out << "ok " << hex_text(*record) << '\n';
        } else {
            out << "error " << error_fields(record.error()) << '\n';
        }
    }
    // An id the index does not hold: the smallest one above every id, or 0 when all are taken.
    const std::uint32_t absent = entries.empty() ? 0u : entries.back().id + 1u;
    if (!archive->file_index().contains(absent)) {
        out << "missing " << hex_id(absent) << " error " << error_fields(archive->get_file(absent).error()) << '\n';
    }
}

void answer_sound_table(const Bytes& bytes, std::ostream& out) {
    auto table = SoundTable::unpack(bytes);
    if (!table) {
        out << "table error " << error_fields(DatError(std::move(table.error()))) << '\n';
        return;
    }
    out << "table ok " << hex_id(table->id) << ' ' << table->hash_key << '\n';
    for (const std::uint32_t key : table->sorted_hash_keys()) {
        const SoundHashData& h = table->hashes.at(key);
        out << "hash " << hex_id(key) << ' ' << hex_id(h.value0) << ' ' << hex_id(h.value1) << ' ' << hex_id(h.value2)
            << '\n';
    }
    for (const std::uint32_t event : table->sorted_events()) {
        const SoundData& data = table->sounds.at(event);
        out << "sound " << hex_id(event) << ' ' << data.unknown << ' ' << hex_id(table->resolve_sound(event).value_or(0));
        for (const SoundEntry& e : data.entries) {
            out << ' ' << hex_id(e.wave_did) << ':' << hex_id(std::bit_cast<std::uint32_t>(e.priority)) << ':'
                << hex_id(std::bit_cast<std::uint32_t>(e.probability)) << ':'
                << hex_id(std::bit_cast<std::uint32_t>(e.volume));
        }
        out << '\n';
    }
}

// A deterministic generator, so that every build writes the same corpus.
struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

Bytes record_bytes(Random& random, std::size_t size) {
    Bytes data(size);
    const bool text = random.below(2) == 0;  // text-like bytes compress, noise does not
    static constexpr std::uint8_t alphabet[] = {'a', 'b', 'c', 'a', 'b', ' ', '\n', '0', 'x', '1'};
    for (auto& b : data) b = text ? alphabet[random.below(std::size(alphabet))] : static_cast<std::uint8_t>(random.next() >> 7);
    return data;
}

Bytes valid_archive(Random& random) {
    static constexpr std::uint32_t block_sizes[] = {16, 64, 100, 256, 1024, 4096};
    ArchiveWriter writer(block_sizes[random.below(std::size(block_sizes))]);
    std::vector<DatFileEntry> entries;
    const std::uint32_t records = random.below(8) == 0 ? random.below(150) : random.below(40);
    const auto tables = retail_like_tables();
    for (std::uint32_t k = 0; k < records; ++k) {
        const std::uint32_t id = random.below(8) == 0 && !entries.empty() ? entries[random.below(k)].id  // listed twice
                                                                         : 0x01000000u + random.below(1u << 24);
        Bytes data = random.below(6) == 0 ? encode_sound_table(tables[random.below(static_cast<std::uint32_t>(tables.size()))])
                                          : record_bytes(random, random.below(16) == 0 ? random.below(8000) : random.below(600));
        if (random.below(4) == 0) {
            DatFileEntry entry;
            entry.id = id;
            entry.offset = writer.add_fragmented_chain(data);
            entry.size = static_cast<std::uint32_t>(data.size());
            entries.push_back(entry);
        } else {
            entries.push_back(writer.add_record(id, data, random.below(3) == 0));
        }
        entries.back().bit_flags |= random.below(4) == 0 ? 2u : 0u;  // bits besides bit 0 mean nothing
        entries.back().timestamp = random.next();
        entries.back().version = random.below(1000);
    }
    if (random.below(2) == 0) {
        std::ranges::sort(entries, {}, &DatFileEntry::id);
        const auto [first, last] = std::ranges::unique(entries, {}, &DatFileEntry::id);
        entries.erase(first, last);
        writer.add_search_tree(entries);
    } else {
        writer.add_directory(entries);
    }
    return writer.bytes();
}

// A valid archive with a few of its bytes, words or its length changed.
Bytes damaged_archive(Random& random) {
    Bytes image = valid_archive(random);
    const std::uint32_t changes = 1 + random.below(4);
    for (std::uint32_t c = 0; c < changes && !image.empty(); ++c) {
        const auto size = static_cast<std::uint32_t>(image.size());
        switch (random.below(10)) {
            case 0:
            case 1: image[random.below(size)] = static_cast<std::uint8_t>(random.next()); break;
            case 2: image.resize(size - random.below(size / 4 + 1)); break;  // cut, mostly short of the header
            case 3: {  // a header word: block_size, root_offset and the others
                const std::uint32_t at = 320 + 4 * random.below(20);
                const std::uint32_t values[] = {0, 1, 4, 5, 8, random.below(size + 2000), random.next()};
                if (at + 4 <= size) {
                    const std::uint32_t value = values[random.below(std::size(values))];
                    for (std::uint32_t k = 0; k < 4; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
                }
                break;
            }
            default: {  // a word anywhere, or in the directory the writer puts last: a link, a branch,
                        // an entry's flags, offset or size
                const std::uint32_t at =
                    (random.below(2) == 0 ? random.below(size) : size - 1 - random.below(std::min(size, 8192u))) & ~3u;
                const std::uint32_t values[] = {0, random.below(size + 100), random.next(), 0xFFFFFFFFu, 1024};
                const std::uint32_t value = values[random.below(std::size(values))];
                for (std::uint32_t k = 0; k < 4 && at + k < size; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
                break;
            }
        }
    }
    return image;
}

// Compressed streams, whole or with bytes changed, and streams of noise under a random declared size.
Bytes decompress_input(Random& random) {
    Bytes data = record_bytes(random, random.below(3000));
    Bytes stream = random.below(3) == 0 ? data : compress_lrs(data);
    if (random.below(2) == 0 && stream.size() > 4) {
        for (std::uint32_t c = 0; c < 1 + random.below(6); ++c) {
            stream[4 + random.below(static_cast<std::uint32_t>(stream.size() - 4))] = static_cast<std::uint8_t>(random.next());
        }
    }
    if (random.below(4) == 0 && stream.size() >= 4) {  // a declared size that disagrees with the stream
        const std::uint32_t sizes[] = {0, 1, random.below(5000), 0xFFFFFFFFu};
        const std::uint32_t size = sizes[random.below(std::size(sizes))];
        for (std::uint32_t k = 0; k < 4; ++k) stream[k] = static_cast<std::uint8_t>(size >> (8 * k));
    }
    if (random.below(5) == 0) stream.resize(random.below(static_cast<std::uint32_t>(stream.size()) + 1));
    return stream;
}

// Sound tables with random events and waves, some cut short or with a count or word changed.
Bytes sound_table_input(Random& random) {
    SoundTableSpec declared;
    declared.id = 0x20000000u + random.below(256);
    for (std::uint32_t k = random.below(30); k > 0; --k) {
        std::vector<std::uint32_t> waves(random.below(4));
        for (auto& wave : waves) wave = random.below(5) == 0 ? 0 : 0x0A000000u + random.below(1000);
        declared.sounds[random.below(220)] = waves;
    }
    Bytes table = encode_sound_table(declared);
    switch (random.below(4)) {
        case 0: table.resize(random.below(static_cast<std::uint32_t>(table.size()) + 1)); break;
        case 1: {
            const std::uint32_t at = random.below(static_cast<std::uint32_t>(table.size())) & ~3u;
            const std::uint32_t values[] = {0, 1, 0x7FFFFFFFu, 0xFFFFFFFFu, random.next()};
            const std::uint32_t value = values[random.below(std::size(values))];
            for (std::uint32_t k = 0; k < 4 && at + k < table.size(); ++k) table[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
            break;
        }
        default: break;
    }
    return table;
}

std::map<std::string, Bytes> hostile_archives() {
    std::map<std::string, Bytes> out;
    const Bytes payload = bytes_of("a record of some bytes, stored plainly");
    {  // the root's first branch is the root itself
        ArchiveWriter w(256);
        NodeSpec node;
        node.entries.push_back(w.add_record(0x01000001, payload));
        const std::uint32_t root = w.end();
        node.branches[0] = root;
        w.add_node(node);
        w.header().root_offset = root;
        out["node_cycle"] = w.bytes();
    }
    {  // a node whose chain ends at once, with a child inside its own bytes
        ArchiveWriter w(256);
        NodeSpec node;
        node.entries.push_back(w.add_record(0x01000001, payload));
        const std::uint32_t root = w.end();
        node.branches[0] = root + 8;
        const Bytes encoded = encode_node(node);
        w.add_block(0, encoded);
        w.patch_u32(w.end() + 2048, 0);
        w.header().root_offset = root;
        out["child_inside_parent"] = w.bytes();
    }
    {  // every node's chain runs into one block that links to itself
        ArchiveWriter w(8);
        const std::uint32_t loop = w.add_block(0, bytes_of("loop"));
        w.patch_u32(loop, loop);
        std::uint32_t next = 0;
        for (int k = 0; k < 50; ++k) next = w.add_block(loop, Bytes{static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8), 0, 0});
        w.patch_u32(w.end() + 2048, 0);  // room enough that a node could be read at all
        w.header().root_offset = next;
        out["self_linked_tail"] = w.bytes();
    }
    {  // a record whose chain links to itself, and one claiming nearly 4 GiB
        ArchiveWriter w(64);
        DatFileEntry looping;
        looping.id = 0x01000001;
        looping.offset = w.add_block(0, Bytes(60, 0x5A));
        w.patch_u32(looping.offset, looping.offset);
        looping.size = 3000;
        DatFileEntry huge = w.add_record(0x01000002, payload);
        huge.size = 0xFFFFFFF0u;
        DatFileEntry compressed_huge = w.add_record(0x01000003, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 'a'});
        compressed_huge.bit_flags = 1;  // a declared size of 4 GiB - 1 over a 2-byte stream
        w.add_directory(std::vector{looping, huge, compressed_huge});
        out["looping_and_huge_records"] = w.bytes();
    }
    {  // an entry count of 62 in a node that holds 61
        ArchiveWriter w(256);
        NodeSpec node;
        for (std::uint32_t k = 0; k < 61; ++k) node.entries.push_back(w.add_record(0x01000000 + k, payload));
        node.entry_count = 62;
        w.header().root_offset = w.add_node(node);
        out["entry_count_62"] = w.bytes();
    }
    {  // block sizes that leave no payload
        for (const std::uint32_t block_size : {0u, 4u}) {
            ArchiveWriter w(256);
            w.add_directory(std::vector{w.add_record(0x01000001, payload)});
            w.header().block_size = block_size;
            out["block_size_" + std::to_string(block_size)] = w.bytes();
        }
    }
    {  // a tree 3000 nodes deep: no walk may recurse that far on the call stack
        ArchiveWriter w(256);
        std::uint32_t child = 0;
        for (std::uint32_t k = 0; k < 3000; ++k) {
            NodeSpec node;
            node.branches[0] = child;
            node.entries.push_back(w.add_record(0x01000000 + k, Bytes{static_cast<std::uint8_t>(k)}));
            child = w.add_node(node);
        }
        w.header().root_offset = child;
        out["deep_tree"] = w.bytes();
    }
    {  // the root past the end of the file, and files cut inside the header
        ArchiveWriter w(256);
        w.header().root_offset = 0x7FFFFFF0;
        out["root_past_end"] = w.bytes();
        const Bytes whole = ArchiveWriter().bytes();
        for (const std::size_t length : {0uz, 320uz, 323uz, 395uz, 399uz}) {
            out["header_cut_at_" + std::to_string(length)] = Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(length, whole.size())));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: make_differential_corpus OUT SEEDS REGRESSIONS\n";
        return 2;
    }
    const fs::path out_dir = argv[1];
    const fs::path seeds = argv[2];
    const fs::path regressions = argv[3];
    fs::remove_all(out_dir / "inputs");

    // kind -> name -> bytes; a map, so that the answers come in a fixed order.
    std::map<std::string, std::map<std::string, Bytes>> inputs;
    for (const char* kind : {"archive", "decompress", "sound_table"}) {
        for (const fs::path& folder : {seeds / kind, regressions / kind}) {
            if (!fs::is_directory(folder)) continue;
            for (const auto& file : fs::directory_iterator(folder)) {
                const std::string name = file.path().filename().string();
                if (!file.is_regular_file() || name.starts_with(".")) continue;
                Bytes bytes = read_fuzz_input(file.path());
                inputs[kind][(folder == seeds / kind ? "seed_" : "regression_") + file.path().stem().string()] = std::move(bytes);
            }
        }
    }
    Random random{0x5EED0D47};
    for (int k = 0; k < 200; ++k) inputs["archive"]["generated_valid_" + std::to_string(k)] = valid_archive(random);
    for (int k = 0; k < 200; ++k) inputs["archive"]["generated_damaged_" + std::to_string(k)] = damaged_archive(random);
    for (int k = 0; k < 150; ++k) inputs["decompress"]["generated_" + std::to_string(k)] = decompress_input(random);
    for (int k = 0; k < 150; ++k) inputs["sound_table"]["generated_" + std::to_string(k)] = sound_table_input(random);
    for (auto& [name, bytes] : hostile_archives()) inputs["archive"]["hostile_" + name] = std::move(bytes);

    std::ofstream answers(out_dir / "answers.txt");
    for (const auto& [kind, named] : inputs) {
        for (const auto& [name, bytes] : named) {
            const fs::path file = out_dir / "inputs" / kind / name;
            write_file(file, bytes);
            answers << "case " << kind << ' ' << name << '\n';
            if (kind == "archive") {
                answer_archive(file, bytes.size(), answers);
            } else if (kind == "decompress") {
                answers << "output " << hex_text(decompress_lrs(bytes)) << '\n';
            } else {
                answer_sound_table(bytes, answers);
            }
            answers << "end\n";
        }
    }
    return answers.good() ? 0 : 1;
}
