// Every way of reaching an archive (file, mapping, memory; fetch by id or a visit in file order)
// gives the same bytes and the same errors for every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ondrelmoor_dat/record_cursor.hpp"
#include "ondrelmoor_dat/record_reader.hpp"
#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/counting_source.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;

using Outcome = std::string;  // the bytes as text, or the error's rendering

// Bytes and errors both become one string, so whole maps of results can be compared with a single
// equality. The string is a copy and stays valid after the span it came from is gone.
Outcome outcome(const std::expected<std::span<const std::uint8_t>, DatError>& record) {
    return record ? std::string(record->begin(), record->end()) : "error: " + record.error().debug();
}
Outcome outcome(const std::expected<std::vector<std::uint8_t>, DatError>& record) {
    return record ? std::string(record->begin(), record->end()) : "error: " + record.error().debug();
}
// Joins the pieces in order and on the way checks two rules of RecordPieces: no piece is empty,
// and size() is the sum of the piece lengths.
Outcome outcome(const std::expected<RecordPieces, DatError>& record) {
    if (!record) return "error: " + record.error().debug();
    std::string bytes;
    for (const auto piece : record->pieces()) {
        EXPECT_FALSE(piece.empty());
        bytes.append(piece.begin(), piece.end());
    }
    EXPECT_EQ(bytes.size(), record->size());
    return bytes;
}

// Larger than the visit's window, so that it is refilled several times; records of every shape,
// a few of them damaged.
std::vector<std::uint8_t> varied_archive() {
    ArchiveWriter writer(1024);
    // The fixed seed gives the same archive on each run, so the ids the tests name keep their
    // shapes.
    std::mt19937 random(7);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= 400; ++id) {
        // Sizes run from 0 to 2,999 bytes, or up to 199,999 for each tenth id. Multiples of ten
        // are even, so none of them takes the fragmented branch below; the big fragmented record
        // is 402.
        std::vector<std::uint8_t> data(random() % (id % 10 == 0 ? 200'000 : 3'000));
        // Seven distinct byte values keep the data repetitive, so it compresses well.
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random() % 7);
        if (id % 4 == 1) {
            DatFileEntry entry{.id = id, .offset = writer.add_fragmented_chain(data), .size = static_cast<std::uint32_t>(data.size())};
            entries.push_back(entry);
        } else {
            entries.push_back(writer.add_record(id, data, id % 3 == 0));
        }
    }
    // Larger than the window holds at once.
    std::vector<std::uint8_t> large(600'000);
    for (auto& byte : large) byte = static_cast<std::uint8_t>(random());
    entries.push_back(writer.add_record(401, large, false));
    entries.push_back({.id = 402, .offset = writer.add_fragmented_chain(large), .size = static_cast<std::uint32_t>(large.size())});
    // The next block is written at end(), so a block that links to this offset links to itself.
    // Reading 50,000 bytes from it passes through the same 1020 bytes again and again, and the
    // record's size is what ends the loop.
    const std::uint32_t loop = writer.end();
    writer.add_block(loop, std::vector<std::uint8_t>(1020, 9));
    entries.push_back({.id = 900, .offset = loop, .size = 50'000});                     // loops, yet ends
    entries.push_back({.id = 901, .offset = 0xFFFFFF00, .size = 10});                   // past the end
    entries.push_back({.id = 902, .offset = writer.add_block(writer.end() + 8192, {}), .size = 5000});  // runs off
    entries.push_back({.id = 903, .offset = loop, .size = 0xFFFFFF00});                 // larger than the file
    entries.push_back({.bit_flags = 1, .id = 904, .offset = loop, .size = 3000});      // "compressed" garbage
    // Next door, then a zero link: the rest lies contiguously after it, not in further blocks.
    const std::uint32_t next_door_then_zero = writer.add_block(writer.end() + 1024, std::vector<std::uint8_t>(1020, 3));
    // The size below is 1020 bytes from the first block plus these 2500, more than a further block
    // of 1024 could hold, so a reader that expected another link inside them would return wrong
    // bytes.
    writer.add_block(0, std::vector<std::uint8_t>(2500, 4));
    entries.push_back({.id = 905, .offset = next_door_then_zero, .size = 3520});
    // Next door, and a last block whose link, never followed, points nowhere.
    const std::uint32_t next_door_then_nowhere = writer.add_block(writer.end() + 1024, std::vector<std::uint8_t>(1020, 5));
    // The record's 1500 bytes are 1020 from the first block and 480 from this one. A reader that
    // fetched the next link before checking whether it still needed bytes would report an error
    // here.
    writer.add_block(0xFFFFFFF0, std::vector<std::uint8_t>(1020, 6));
    entries.push_back({.id = 906, .offset = next_door_then_nowhere, .size = 1500});
    writer.add_directory(entries);
    return writer.bytes();
}

// The reference result for the other ways of reading: one lookup by id for each entry in the
// index, with failures kept as text beside the successes.
std::map<std::uint32_t, Outcome> fetch_each(const DatDatabase& db) {
    std::map<std::uint32_t, Outcome> out;
    for (const auto& [id, entry] : db.file_index()) out[id] = outcome(db.get_file(id));
    return out;
}

// As fetch_each, through one buffer reused from record to record: what it held before must not show.
std::map<std::uint32_t, Outcome> fetch_each_into(const DatDatabase& db) {
    std::map<std::uint32_t, Outcome> out;
    std::vector<std::uint8_t> reused;
    for (const auto& [id, entry] : db.file_index()) {
        // The buffer still holds the previous record at this point. If a long record is followed
        // by a short one, a missing resize would leave the old tail in the result. On failure the
        // buffer is not looked at, just the error.
        auto into = db.get_file_into(id, reused);
        out[id] = into ? outcome(std::expected<std::vector<std::uint8_t>, DatError>(reused))
                       : outcome(std::expected<std::vector<std::uint8_t>, DatError>(std::unexpected(into.error())));
    }
    return out;
}

// Collects a visit into a map and checks the visit's own promises as it goes: offsets never step
// back, and no id is handed over twice. A damaged record arrives as an error in the callback,
// while done reports on the visit as a whole.
std::map<std::uint32_t, Outcome> visit_all(const DatDatabase& db, const VisitOptions& options = {}) {
    std::map<std::uint32_t, Outcome> out;
    std::uint32_t last_offset = 0;
    auto done = db.visit_records(
        [&](const DatFileEntry& entry, const std::expected<std::span<const std::uint8_t>, DatError>& record) {
            // Equal offsets are allowed, since records 900, 903 and 904 start at the same block.
            EXPECT_GE(entry.offset, last_offset) << "file order";
            last_offset = entry.offset;
            EXPECT_TRUE(out.emplace(entry.id, outcome(record)).second) << "visited once";
            return true;
        },
        options);
    EXPECT_TRUE(done) << done.error().debug();
    return out;
}

using Sequence = std::vector<std::pair<std::uint32_t, Outcome>>;

// Keeps the order of the visit and any repeats, which a map would hide, so that it can be compared
// step by step with a cursor.
Sequence visit_sequence(const DatDatabase& db, const VisitOptions& options) {
    Sequence out;
    auto done = db.visit_record_pieces(
        [&](const DatFileEntry& entry, const std::expected<RecordPieces, DatError>& record) {
            out.emplace_back(entry.id, outcome(record));
            return true;
        },
        options);
    EXPECT_TRUE(done) << done.error().debug();
    return out;
}

// Folds the sequence into a map keyed by id; a repeated id fails the emplace and is reported
// instead of being silently merged.
std::map<std::uint32_t, Outcome> visit_pieces(const DatDatabase& db, const VisitOptions& options = {}) {
    std::map<std::uint32_t, Outcome> out;
    for (auto& [id, got] : visit_sequence(db, options)) {
        EXPECT_TRUE(out.emplace(id, std::move(got)).second) << "visited once";
    }
    return out;
}

// Fetches by id from the opened file set the expected results, and the mapping, the memory image,
// the reused buffer and both kinds of visit are compared with them.
TEST(Sources, FileMappingAndMemoryGiveTheSameRecordsAndErrors) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto from_file = DatDatabase::open(file.path());
    auto mapped = DatDatabase::open(file.path(), OpenOptions{.map = true});
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file && mapped && from_memory);

    const auto expected = fetch_each(*from_file);
    // 400 generated records, the two large ones, and the seven numbered 900 to 906.
    ASSERT_EQ(expected.size(), 409u);
    EXPECT_EQ(expected.at(901), R"(error: Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
    EXPECT_EQ(fetch_each(*mapped), expected);
    EXPECT_EQ(fetch_each(*from_memory), expected);
    // The second reference holds the bytes as they lie in the archive, read by offset and size
    // alone, so compressed records stay packed. Visits with the stored option are compared with
    // this one instead of with expected.
    std::map<std::uint32_t, Outcome> stored;
    for (const auto& [id, entry] : from_file->file_index()) {
        stored[id] = outcome(from_file->read_file_data(entry.offset, entry.size));
    }
    for (const DatDatabase* db : {&*from_file, &*mapped, &*from_memory}) {
        EXPECT_EQ(fetch_each_into(*db), expected);
        EXPECT_EQ(visit_all(*db), expected);
        EXPECT_EQ(visit_pieces(*db), expected);
        EXPECT_EQ(visit_pieces(*db, {.stored = true}), stored);
    }
}

// Drives a cursor to its end and turns each record into text before the next step, so nothing here
// depends on how long the cursor keeps a record's bytes.
Sequence cursor_sequence(const DatDatabase& db, const VisitOptions& options) {
    Sequence out;
    auto cursor = RecordCursor::open(db, options);
    EXPECT_TRUE(cursor) << cursor.error().debug();
    if (!cursor) return out;
    while (cursor->next()) out.emplace_back(cursor->entry().id, outcome(cursor->record()));
    // The loop has already seen one false; asking again must not restart the cursor or run past
    // the end.
    EXPECT_FALSE(cursor->next()) << "stays at its end";
    return out;
}

TEST(Sources, ACursorHandsOverWhatTheVisitDoesInTheSameOrder) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto from_file = DatDatabase::open(file.path());
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file && from_memory);
    // Some ids the directory lacks, one asked for twice, the damaged records among the rest.
    const std::vector<std::uint32_t> some = {904, 7, 0xDEAD, 903, 7, 12, 900, 0xBEEF};
    for (const DatDatabase* db : {&*from_file, &*from_memory}) {
        for (const VisitOptions& options : {VisitOptions{}, VisitOptions{.stored = true}, VisitOptions{.ids = some}}) {
            const Sequence visited = visit_sequence(*db, options);
            // Guards against two empty sequences comparing equal. Five of the listed ids exist, so
            // with the ids option those five, handed over once each, would not pass this bound
            // without the ones the directory lacks.
            EXPECT_GT(visited.size(), 5u);
            EXPECT_EQ(cursor_sequence(*db, options), visited);
        }
    }
}

// The database opened from memory must hand out spans that point into the caller's image. The same
// records read from the file serve as the check on content.
TEST(Sources, RecordPiecesFromMemoryAreViewsOfItsBytes) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto from_file = DatDatabase::open(file.path());
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file && from_memory);
    // Compares addresses, not contents: a copy with equal bytes would still fall outside the image
    // and fail.
    const auto inside_image = [&](std::span<const std::uint8_t> piece) {
        return piece.data() >= image.data() && piece.data() + piece.size() <= image.data() + image.size();
    };
    // One buffer serves both databases and each record, so leftovers from an earlier read would
    // show up as wrong bytes.
    PiecesBuffer buffer;
    for (const auto& [id, entry] : from_memory->file_index()) {
        SCOPED_TRACE(id);
        const auto expected = outcome(from_file->read_file_data(entry.offset, entry.size));
        const auto viewed = from_memory->read_file_pieces(entry.offset, entry.size, buffer);
        EXPECT_EQ(outcome(viewed), expected);
        if (viewed) {
            EXPECT_TRUE(std::ranges::all_of(viewed->pieces(), inside_image)) << "no copy";
        }
        // This call takes the same buffer as viewed, so the checks on viewed have to be finished
        // before it.
        EXPECT_EQ(outcome(from_file->read_file_pieces(entry.offset, entry.size, buffer)), expected);
    }
    ASSERT_TRUE(from_memory->visit_record_pieces(
        [&](const DatFileEntry& entry, const std::expected<RecordPieces, DatError>& record) {
            // A compressed record has to be unpacked into new memory, so its pieces cannot lie in
            // the image. The others must be views even though this visit did not ask for stored
            // bytes.
            if (record && !entry.is_compressed()) {
                EXPECT_TRUE(std::ranges::all_of(record->pieces(), inside_image)) << entry.id;
            }
            return true;
        },
        {}));
}

// A reader may keep state from one record to the next, so the same records are read front to back,
// in index order and back to front. None of these orders may change the bytes or the errors.
TEST(Sources, ARecordReaderGivesWhatReadFileDataGivesInAnyOrder) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto from_file = DatDatabase::open(file.path());
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file && from_memory);
    std::vector<DatFileEntry> by_id;
    for (const auto& [id, entry] : from_file->file_index()) by_id.push_back(entry);
    std::vector<DatFileEntry> by_offset = by_id;
    // Some entries share an offset and the sort is not stable, so the id breaks the tie and the
    // order is the same on each run.
    std::ranges::sort(by_offset, [](const DatFileEntry& a, const DatFileEntry& b) {
        return std::pair(a.offset, a.id) < std::pair(b.offset, b.id);
    });
    std::vector<DatFileEntry> backwards(by_offset.rbegin(), by_offset.rend());
    for (const DatDatabase* db : {&*from_file, &*from_memory}) {
        for (const auto* order : {&by_offset, &by_id, &backwards}) {
            // A new reader for each order, so that nothing kept from the previous pass can help or
            // hide a mistake in this one.
            auto reader = RecordReader::open(*db);
            ASSERT_TRUE(reader);
            for (const DatFileEntry& entry : *order) {
                EXPECT_EQ(outcome(reader->read_pieces(entry)), outcome(db->read_file_data(entry.offset, entry.size)))
                    << entry.id;
            }
        }
    }
}

TEST(Sources, RecordPiecesCompareAndGatherHoweverTheyAreCut) {
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6};
    const std::span<const std::uint8_t> all(bytes);
    // The same six bytes are cut as 1, 3 and 2 here and as 4 and 2 below, so a comparison has to
    // go on within a piece of one side after a piece of the other has ended.
    const std::array<std::span<const std::uint8_t>, 3> three{all.first(1), all.subspan(1, 3), all.subspan(4)};
    const std::array<std::span<const std::uint8_t>, 2> two{all.first(4), all.subspan(4)};
    const RecordPieces a(three, 6);
    const RecordPieces b(two, 6);
    EXPECT_TRUE(a.same_bytes(b) && b.same_bytes(a) && a.same_bytes(all));
    std::vector<std::uint8_t> scratch;
    EXPECT_TRUE(std::ranges::equal(a.contiguous(scratch), bytes));
    // Differs in the last byte alone, so a comparison that stopped after the first pieces would
    // wrongly call it a match.
    const std::vector<std::uint8_t> other{1, 2, 3, 4, 5, 7};
    const std::array<std::span<const std::uint8_t>, 1> one{std::span<const std::uint8_t>(other)};
    EXPECT_FALSE(a.same_bytes(RecordPieces(one, 6)));
    // The first five bytes agree; the shorter length must be enough to tell them apart.
    EXPECT_FALSE(a.same_bytes(all.first(5)));
    EXPECT_FALSE(a.same_bytes(RecordPieces(one, 7))) << "a size the pieces do not add up to is not a match";
}

TEST(Sources, AVisitHandsOverStoredBytesChosenIdsAndStopsWhenAsked) {
    const std::vector<std::uint8_t> image = varied_archive();
    auto db = DatDatabase::open_memory(image);
    ASSERT_TRUE(db);

    std::map<std::uint32_t, Outcome> stored;
    for (const auto& [id, entry] : db->file_index()) stored[id] = outcome(db->read_file_data(entry.offset, entry.size));
    EXPECT_EQ(visit_all(*db, {.stored = true}), stored);

    // Id 3 is asked for twice and must come once, which visit_all checks. Id 12345 is not in the
    // directory and must still be handed over, as a NotFound error, instead of being dropped.
    const std::vector<std::uint32_t> chosen{3, 12345, 902, 3};
    const auto some = visit_all(*db, {.ids = chosen});
    EXPECT_EQ(some, (std::map<std::uint32_t, Outcome>{{3, outcome(db->get_file(3))},
                                                      {902, outcome(db->get_file(902))},
                                                      {12345, "error: NotFound(12345)"}}));

    // Enough ids that they are found by walking the index beside them rather than one by one.
    std::vector<std::uint32_t> many{12345};
    std::map<std::uint32_t, Outcome> expected_many{{12345, "error: NotFound(12345)"}};
    for (const auto& [id, entry] : db->file_index()) {
        // The even ids make 205 of the 409 records, among them the damaged 900, 902, 904 and 906.
        // With 12345 placed in front, the list is out of order for the first visit.
        if (id % 2 != 0) continue;
        many.push_back(id);
        expected_many[id] = outcome(db->get_file(id));
    }
    EXPECT_EQ(visit_all(*db, {.ids = many}), expected_many);
    // Already in ascending order, the list is used as it is.
    std::ranges::sort(many);
    EXPECT_EQ(visit_all(*db, {.ids = many}), expected_many);

    int calls = 0;
    // The fifth call returns false, which must end the visit at once. Stopping early is not a
    // failure, so the visit itself still reports success.
    ASSERT_TRUE(db->visit_records([&](const DatFileEntry&, const auto&) { return ++calls < 5; }));
    EXPECT_EQ(calls, 5);
}

// A visit of an archive whose records lie one after another reads the file front to back, each
// byte about once: windows that overlapped would read a share of the file twice.
TEST(Sources, AVisitOfRecordsInFileOrderReadsEachByteAboutOnce) {
    ArchiveWriter writer(1024);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= 8000; ++id) {
        // Sizes run from 500 to 2,499 bytes, so a record needs one, two or three blocks, and the
        // 8000 records come to about 12 MB.
        entries.push_back(writer.add_record(id, std::vector<std::uint8_t>(500 + id % 2000, static_cast<std::uint8_t>(id))));
    }
    writer.add_directory(entries);
    const std::vector<std::uint8_t> image = writer.bytes();
    auto counters = std::make_shared<testing::CountingSource::Counters>();
    auto db = DatDatabase::open_source(std::make_unique<testing::CountingSource>(image, counters));
    ASSERT_TRUE(db);
    // Opening the archive has already read from the source; taking the count now keeps those bytes
    // out of the comparison.
    const std::uint64_t before = counters->bytes;
    std::uint64_t handed_over = 0;
    ASSERT_TRUE(db->visit_record_pieces([&](const DatFileEntry&, const auto& record) {
        handed_over += record ? record->size() : 0;
        return true;
    }, {.stored = true}));
    // A visit that handed over little or nothing would pass the limit on bytes read below without
    // proving anything.
    EXPECT_GT(handed_over, image.size() / 2);
    // One window's worth past the end at most.
    EXPECT_LE(counters->bytes - before, image.size() + image.size() / 16) << "of " << image.size();
}

// A chain that steps back block by block, further than the windows a visit keeps, is read a
// stretch at a time behind them (64 KiB at most, after a few smaller), not a read a block.
TEST(Sources, AVisitFollowsAChainSteppingBackPastItsWindowsInFewReads) {
    ArchiveWriter writer(1024);
    std::vector<std::uint8_t> data(600 << 10);
    // The added k / 1020 is the block's number in the chain. It shifts the pattern from block to
    // block, so neighbouring blocks read in the wrong order would not compare equal.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + k / 1020);
    DatFileEntry entry;
    entry.id = 1;
    entry.offset = writer.add_fragmented_chain(data);  // each block two before the last, 1.2 MB in all
    entry.size = static_cast<std::uint32_t>(data.size());
    writer.add_directory(std::vector{entry});
    auto counters = std::make_shared<testing::CountingSource::Counters>();
    auto db = DatDatabase::open_source(std::make_unique<testing::CountingSource>(writer.bytes(), counters));
    ASSERT_TRUE(db);
    const std::uint64_t before = counters->reads;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(db->visit_record_pieces([&](const DatFileEntry&, const auto& record) {
        // On an error the visit stops with got still empty, and the comparison with data below
        // then fails.
        if (!record) return false;
        const std::span<const std::uint8_t> bytes = record->contiguous(scratch);
        // Copied out of the callback, because the comparison happens after the visit has ended.
        got.assign(bytes.begin(), bytes.end());
        return true;
    }, {.stored = true}));
    EXPECT_EQ(got, data);
    // The chain has 603 blocks, so a read for each would be far over the limit. They span about
    // 1.2 MB, which is some 19 stretches of 64 KiB, leaving room for the smaller reads at the
    // start.
    EXPECT_LE(counters->reads - before, 30u) << "for " << data.size() / 1020 + 1 << " blocks";
}

// A read callback that itself reads through the library (another archive, on the same thread)
// while its own read is under way: each read keeps its own bytes.
class ReadsAnotherArchiveAfterEachRead final : public ByteSource {
public:
    ReadsAnotherArchiveAfterEachRead(std::span<const std::uint8_t> image, const DatDatabase& other)
        : image_(image), other_(other) {}
    [[nodiscard]] std::uint64_t length() const override { return image_.size(); }
    // Fills the parts one after another from consecutive offsets and returns how many bytes were
    // copied, which is fewer than asked for near the end of the image. Ten bytes before the end,
    // two parts of 8 receive 8 and 2, and the result is 10.
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        std::size_t total = 0;
        for (const auto part : parts) {
            // Clamping the position to the image size keeps the subtraction below from wrapping
            // round when the offset lies past the end; such a read copies nothing.
            const std::uint64_t at = std::min<std::uint64_t>(offset + total, image_.size());
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), image_.size() - at));
            std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(at), n, part.begin());
            total += n;
        }
        // Runs after the caller's parts are filled but before the read returns. If the library
        // kept a working buffer per thread and shared it between reads, these fetches would
        // overwrite what the outer read still needs.
        for (const auto& [id, entry] : other_.file_index()) static_cast<void>(other_.get_file(id));
        return total;
    }

private:
    // Neither the image nor the other database is owned, so both have to outlive the database that
    // reads through this source.
    std::span<const std::uint8_t> image_;
    const DatDatabase& other_;
};

TEST(Sources, AReadThatReadsAnotherArchiveKeepsItsOwnBytes) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto plain = DatDatabase::open(file.path());
    ASSERT_TRUE(plain);
    ArchiveWriter other_writer(1024);
    // The filler 0xAB does not occur in the generated records, whose bytes are 0 to 6, so bytes
    // leaking in from this archive would be noticed.
    other_writer.add_directory(std::vector{other_writer.add_record(7, std::vector<std::uint8_t>(5000, 0xAB))});
    testing::TempFile other_file(other_writer.bytes());
    auto other = DatDatabase::open(other_file.path());
    ASSERT_TRUE(other);
    auto nested = DatDatabase::open_source(std::make_unique<ReadsAnotherArchiveAfterEachRead>(image, *other));
    ASSERT_TRUE(nested) << nested.error().debug();
    // The ids cover different shapes: 5 is a fragmented chain, 10 and 20 come from the larger size
    // range, 2 is a small record, and 902 is one of the damaged ones.
    for (const std::uint32_t id : {2u, 5u, 10u, 20u, 902u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(outcome(nested->get_file(id)), outcome(plain->get_file(id)));
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
