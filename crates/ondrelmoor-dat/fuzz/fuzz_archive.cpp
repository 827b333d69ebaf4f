// Any byte string as an archive image: opening, fetching every record and parsing it as a sound
// table must end with a value or an error, never a crash, a hang or an allocation the input
// does not justify; every error renders, and the reads made stay within the cost promised.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ondrelmoor_dat/ondrelmoor_dat.hpp"
#include "support/counting_source.hpp"
#include "support/reference_block_reader.hpp"
#include "support/reference_lrs_decoder.hpp"

namespace {

using ondrelmoor_dat::testing::CountingSource;

// Records are fetched in id order until their stored sizes add up to this many times the input,
// or their blocks to the second figure: a directory may point every entry at the whole file, and
// each fetch costs a step per block (a million of them in 2-byte payloads is one megabyte), which
// this harness takes five times over.
constexpr std::uint64_t fetch_budget_per_input_byte = 32;
constexpr std::uint64_t fetch_budget_blocks = 1 << 18;
constexpr auto slowest_fetch = std::chrono::seconds(2);

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool one_line(const std::string& message) { return !message.empty() && message.find('\n') == std::string::npos; }

std::string outcome(const std::expected<std::vector<std::uint8_t>, ondrelmoor_dat::DatError>& record) {
    return record ? std::string(record->begin(), record->end()) : record.error().debug();
}

// What get_file gave, by id, for the visits to be held to.
using Outcomes = std::map<std::uint32_t, std::string>;

void check_record(const ondrelmoor_dat::DatDatabase& archive, const ondrelmoor_dat::DatDatabase& in_memory,
                  const ondrelmoor_dat::DatFileEntry& entry, std::span<const std::uint8_t> input,
                  CountingSource::Counters& counters, std::array<std::vector<std::uint8_t>, 2>& reused, Outcomes& fetched,
                  ondrelmoor_dat::RecordReader& reader) {
    const auto started = std::chrono::steady_clock::now();
    auto record = archive.get_file(entry.id);
    check(std::chrono::steady_clock::now() - started < slowest_fetch);
    // A source read call by call and bytes taken straight from memory agree on every outcome.
    check(outcome(in_memory.get_file(entry.id)) == outcome(record));
    fetched[entry.id] = outcome(record);
    // get_file_into must not depend on what its buffer held before, whether it reads the record
    // call by call or takes it from memory.
    for (std::size_t k = 0; k < reused.size(); ++k) {
        auto into = (k == 0 ? archive : in_memory).get_file_into(entry.id, reused[k]);
        check(into.has_value() == record.has_value());
        if (record) check(reused[k] == *record);
        if (!record) check(into.error().debug() == record.error().debug() && one_line(record.error().message()));
    }

    // Counted on the stored read alone: decompression makes no reads.
    counters.reads = 0;
    counters.bytes = 0;
    auto stored = archive.read_file_data(entry.offset, entry.size);
    // At most one read per block of the record, and no read speculating further than it confirms.
    const std::uint64_t block_size = archive.header().block_size;
    const std::uint64_t payload = block_size > 4 ? block_size - 4 : 0;
    const std::uint64_t blocks = payload == 0 ? 1 : (std::uint64_t{entry.size} + payload - 1) / payload;
    check(counters.reads <= blocks + 1);
    check(counters.bytes <= 4 * (entry.size + 4 * blocks) + 2 * block_size);
    check(stored.has_value() == record.has_value());
    // A reader taking the records in id order (its window moving back and forth) gives the same.
    auto viewed = reader.read_pieces(entry);
    check(viewed.has_value() == stored.has_value());
    if (viewed) {
        check(viewed->same_bytes(*stored));
    } else {
        check(viewed.error().debug() == stored.error().debug());
    }

    // The same record gathered one block at a time from the input itself must agree exactly.
    auto expected = ondrelmoor_dat::testing::reference_read_file_data(input, archive.header().block_size, entry.offset,
                                                                      entry.size);
    check(record.has_value() == expected.has_value());
    if (!record) {
        check(record.error().debug() == expected.error().debug());
        return;
    }
    check(*record == (entry.is_compressed() ? ondrelmoor_dat::testing::reference_decompress_lrs(*expected) : *expected));
    if (!entry.is_compressed()) check(record->size() == entry.size);
    auto table = ondrelmoor_dat::SoundTable::unpack(*record);
    if (!table) {
        check(table.error().debug() == "failed to fill whole buffer");
        return;
    }
    for (const auto& [event, sound] : table->sounds) {
        const auto wave = table->resolve_sound(event);
        check(wave.has_value() == (!sound.entries.empty() && sound.entries.front().wave_did != 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    auto counters = std::make_shared<CountingSource::Counters>();
    auto archive = ondrelmoor_dat::DatDatabase::open_source(
        std::make_unique<CountingSource>(std::vector<std::uint8_t>(input.begin(), input.end()), counters));
    // Opening reads each byte of the directory at most once: the header, then a read per block.
    check(counters->reads <= 2 + size / 5 + size / 1720);
    check(counters->bytes <= 80 + 8 * std::uint64_t{size} + 65536);
    auto in_memory = ondrelmoor_dat::DatDatabase::open_memory(input);
    check(in_memory.has_value() == archive.has_value());
    if (!archive) {
        check(!archive.error().debug().empty() && one_line(archive.error().message()));
        check(in_memory.error().debug() == archive.error().debug());
        return 0;
    }
    check(in_memory->file_index().size() == archive->file_index().size());

    std::array<std::vector<std::uint8_t>, 2> reused;
    Outcomes fetched;
    auto reader = ondrelmoor_dat::RecordReader::open(*archive);
    check(reader.has_value());
    std::uint64_t budget = fetch_budget_per_input_byte * (size + 1);
    std::uint64_t block_budget = fetch_budget_blocks;
    const std::uint64_t payload = archive->header().block_size > 4 ? archive->header().block_size - 4 : 1;
    for (const auto& [id, entry] : archive->file_index()) {
        check(entry.id == id);
        const std::uint64_t blocks = entry.size / payload + 1;
        if (entry.size > budget || blocks > block_budget) break;
        budget -= entry.size;
        block_budget -= blocks;
        check_record(*archive, *in_memory, entry, input, *counters, reused, fetched, *reader);
    }
    // A visit of the same records, through a window over the source or straight from memory,
    // gathered or in pieces, hands over what get_file gave.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, ignored] : fetched) ids.push_back(id);
    for (const auto* db : {&*archive, &*in_memory}) {
        if (ids.empty()) break;
        Outcomes visited;
        auto done = db->visit_records(
            [&](const ondrelmoor_dat::DatFileEntry& entry, const auto& record) {
                visited[entry.id] = record ? std::string(record->begin(), record->end()) : record.error().debug();
                return true;
            },
            {.ids = ids});
        check(done.has_value() && visited == fetched);
        Outcomes in_pieces;
        auto pieces_done = db->visit_record_pieces(
            [&](const ondrelmoor_dat::DatFileEntry& entry, const auto& record) {
                std::string bytes;
                if (record) {
                    for (const auto piece : record->pieces()) bytes.append(piece.begin(), piece.end());
                    check(bytes.size() == record->size());
                }
                in_pieces[entry.id] = record ? bytes : record.error().debug();
                return true;
            },
            {.ids = ids});
        check(pieces_done.has_value() && in_pieces == fetched);
    }
    if (!archive->file_index().contains(0xFFFFFFFF)) {
        auto missing = archive->get_file(0xFFFFFFFF);
        check(!missing && missing.error().get_if<ondrelmoor_dat::DatError::NotFound>() != nullptr);
    }
    return 0;
}
