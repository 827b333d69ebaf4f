// Several threads fetching from one open archive.
#include <gtest/gtest.h>

#include <thread>

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"

namespace ondrelmoor_dat {
namespace {

void fetch_from_threads(const DatDatabase& db, const std::vector<std::vector<std::uint8_t>>& records);

// Under ThreadSanitizer (the tsan preset) this also proves that fetching needs no lock, from
// every kind of source.
TEST(Concurrency, ThreadsFetchFromOneOpenArchive) {
    testing::ArchiveWriter writer(128);
    std::vector<DatFileEntry> entries;
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint32_t id = 0; id < 300; ++id) {
        // Sizes run from 50 to 947 bytes, so with 128-byte blocks some records fit in one block
        // and others need several.
        std::vector<std::uint8_t> data(50 + id * 3);
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k / 5) * id);
        entries.push_back(id % 2 ? writer.add_record(id, data, true) : writer.add_record(id, data));
        records.push_back(std::move(data));
    }
    writer.add_directory(entries);
    const std::vector<std::uint8_t> image = writer.bytes();
    testing::OpenedArchive from_file(image);
    auto from_memory = DatDatabase::open_memory(image);
    ASSERT_TRUE(from_file.result) << from_file.result.error().debug();
    ASSERT_TRUE(from_memory) << from_memory.error().debug();
    for (const DatDatabase* db : {&*from_file.result, &*from_memory}) fetch_from_threads(*db, records);
}

// Four threads each read all the records five times. They only count mismatches, which are checked
// once all have finished.
void fetch_from_threads(const DatDatabase& db, const std::vector<std::vector<std::uint8_t>>& records) {
    std::vector<std::thread> threads;
    // One counter per thread, and the vector never grows while they run, so the increments need no
    // lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // `t` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (std::uint32_t id = 0; id < records.size(); ++id) {
                    // Threads start 77 records apart, at 0, 77, 154 and 231 of 300, and wrap
                    // around, so they tend to read different records at once.
                    const std::uint32_t pick = static_cast<std::uint32_t>((id + t * 77) % records.size());
                    auto got = db.get_file(pick);
                    if (!got || *got != records[pick]) ++mismatches[t];
                }
                // Ids end at 299, so this lookup must fail, even amid successful ones.
                if (db.get_file(1'000'000)) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ondrelmoor_dat
