// Every way of reaching an archive (file, mapping, memory; fetch by id or a visit in file order)
// gives the same bytes and the same errors for every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;

using Outcome = std::string;  // the bytes as text, or the error's rendering

Outcome outcome(const std::expected<std::span<const std::uint8_t>, DatError>& record) {
    return record ? std::string(record->begin(), record->end()) : "error: " + record.error().debug();
}
Outcome outcome(const std::expected<std::vector<std::uint8_t>, DatError>& record) {
    return record ? std::string(record->begin(), record->end()) : "error: " + record.error().debug();
}

// Larger than the visit's window, so that it is refilled several times; records of every shape,
// a few of them damaged.
std::vector<std::uint8_t> varied_archive() {
    ArchiveWriter writer(1024);
    std::mt19937 random(7);
    std::vector<DatFileEntry> entries;
    for (std::uint32_t id = 1; id <= 400; ++id) {
        std::vector<std::uint8_t> data(random() % (id % 10 == 0 ? 200'000 : 3'000));
        for (auto& byte : data) byte = static_cast<std::uint8_t>(random() % 7);
        if (id % 4 == 1) {
            DatFileEntry entry{.id = id, .offset = writer.add_fragmented_chain(data), .size = static_cast<std::uint32_t>(data.size())};
            entries.push_back(entry);
        } else {
            entries.push_back(writer.add_record(id, data, id % 3 == 0));
        }
    }
    const std::uint32_t loop = writer.end();
    writer.add_block(loop, std::vector<std::uint8_t>(1020, 9));
    entries.push_back({.id = 900, .offset = loop, .size = 50'000});                     // loops, yet ends
    entries.push_back({.id = 901, .offset = 0xFFFFFF00, .size = 10});                   // past the end
    entries.push_back({.id = 902, .offset = writer.add_block(writer.end() + 8192, {}), .size = 5000});  // runs off
    entries.push_back({.id = 903, .offset = loop, .size = 0xFFFFFF00});                 // larger than the file
    entries.push_back({.bit_flags = 1, .id = 904, .offset = loop, .size = 3000});      // "compressed" garbage
    writer.add_directory(entries);
    return writer.bytes();
}

std::map<std::uint32_t, Outcome> fetch_each(const DatDatabase& db) {
    std::map<std::uint32_t, Outcome> out;
    for (const auto& [id, entry] : db.file_index()) out[id] = outcome(db.get_file(id));
    return out;
}

std::map<std::uint32_t, Outcome> visit_all(const DatDatabase& db, const VisitOptions& options = {}) {
    std::map<std::uint32_t, Outcome> out;
    std::uint32_t last_offset = 0;
    auto done = db.visit_records(
        [&](const DatFileEntry& entry, const std::expected<std::span<const std::uint8_t>, DatError>& record) {
            EXPECT_GE(entry.offset, last_offset) << "file order";
            last_offset = entry.offset;
            EXPECT_TRUE(out.emplace(entry.id, outcome(record)).second) << "visited once";
            return true;
        },
        options);
    EXPECT_TRUE(done) << done.error().debug();
    return out;
}

TEST(Sources, FileMappingAndMemoryGiveTheSameRecordsAndErrors) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto from_file = DatDatabase::open(file.path());
    auto mapped = DatDatabase::open(file.path(), OpenOptions{.map = true});
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file && mapped && from_memory);

    const auto expected = fetch_each(*from_file);
    ASSERT_EQ(expected.size(), 405u);
    EXPECT_EQ(expected.at(901), R"(error: Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
    EXPECT_EQ(fetch_each(*mapped), expected);
    EXPECT_EQ(fetch_each(*from_memory), expected);
    for (const DatDatabase* db : {&*from_file, &*mapped, &*from_memory}) EXPECT_EQ(visit_all(*db), expected);
}

TEST(Sources, AVisitHandsOverStoredBytesChosenIdsAndStopsWhenAsked) {
    const std::vector<std::uint8_t> image = varied_archive();
    auto db = DatDatabase::open_memory(image);
    ASSERT_TRUE(db);

    std::map<std::uint32_t, Outcome> stored;
    for (const auto& [id, entry] : db->file_index()) stored[id] = outcome(db->read_file_data(entry.offset, entry.size));
    EXPECT_EQ(visit_all(*db, {.stored = true}), stored);

    const std::vector<std::uint32_t> chosen{3, 12345, 902, 3};
    const auto some = visit_all(*db, {.ids = chosen});
    EXPECT_EQ(some, (std::map<std::uint32_t, Outcome>{{3, outcome(db->get_file(3))},
                                                      {902, outcome(db->get_file(902))},
                                                      {12345, "error: NotFound(12345)"}}));

    // Enough ids that they are found by walking the index beside them rather than one by one.
    std::vector<std::uint32_t> many{12345};
    std::map<std::uint32_t, Outcome> expected_many{{12345, "error: NotFound(12345)"}};
    for (const auto& [id, entry] : db->file_index()) {
        if (id % 2 != 0) continue;
        many.push_back(id);
        expected_many[id] = outcome(db->get_file(id));
    }
    EXPECT_EQ(visit_all(*db, {.ids = many}), expected_many);
    // Already in ascending order, the list is used as it is.
    std::ranges::sort(many);
    EXPECT_EQ(visit_all(*db, {.ids = many}), expected_many);

    int calls = 0;
    ASSERT_TRUE(db->visit_records([&](const DatFileEntry&, const auto&) { return ++calls < 5; }));
    EXPECT_EQ(calls, 5);
}

// A read callback that itself reads through the library (another archive, on the same thread)
// while its own read is under way: each read keeps its own bytes.
class ReadsAnotherArchiveAfterEachRead final : public ByteSource {
public:
    ReadsAnotherArchiveAfterEachRead(std::span<const std::uint8_t> image, const DatDatabase& other)
        : image_(image), other_(other) {}
    [[nodiscard]] std::uint64_t length() const override { return image_.size(); }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(
        std::uint64_t offset, std::span<const std::span<std::uint8_t>> parts) const override {
        std::size_t total = 0;
        for (const auto part : parts) {
            const std::uint64_t at = std::min<std::uint64_t>(offset + total, image_.size());
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), image_.size() - at));
            std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(at), n, part.begin());
            total += n;
        }
        for (const auto& [id, entry] : other_.file_index()) static_cast<void>(other_.get_file(id));
        return total;
    }

private:
    std::span<const std::uint8_t> image_;
    const DatDatabase& other_;
};

TEST(Sources, AReadThatReadsAnotherArchiveKeepsItsOwnBytes) {
    const std::vector<std::uint8_t> image = varied_archive();
    testing::TempFile file(image);
    auto plain = DatDatabase::open(file.path());
    ASSERT_TRUE(plain);
    ArchiveWriter other_writer(1024);
    other_writer.add_directory(std::vector{other_writer.add_record(7, std::vector<std::uint8_t>(5000, 0xAB))});
    testing::TempFile other_file(other_writer.bytes());
    auto other = DatDatabase::open(other_file.path());
    ASSERT_TRUE(other);
    auto nested = DatDatabase::open_source(std::make_unique<ReadsAnotherArchiveAfterEachRead>(image, *other));
    ASSERT_TRUE(nested) << nested.error().debug();
    for (const std::uint32_t id : {2u, 5u, 10u, 20u, 902u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(outcome(nested->get_file(id)), outcome(plain->get_file(id)));
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
