// Sound tables: parsing, resolution and the shared vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "ondrelmoor_dat/file_type/sound_table.hpp"
#include "support/archive_writer.hpp"
#include "support/sound_table_writer.hpp"
#include "support/sound_vectors.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::append_u32;

// Each vector either has to fail with the end-of-input error or has to parse and resolve its
// listed events. Those that parse are then cut at each possible length, which checks that success
// never turns back into failure as the input grows.
TEST(SoundTable, SharedVectorsParseAndResolveAsTheWebBindingDoes) {
    std::string error;
    const auto cases = testing::load_sound_vectors(error);
    ASSERT_EQ(error, "");
    ASSERT_GE(cases.size(), 10u);
    for (const testing::SoundVector& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = SoundTable::unpack(c.bytes);
        if (c.fails_at_end_of_input) {
            ASSERT_FALSE(table);
            EXPECT_EQ(table.error().debug(), "failed to fill whole buffer");
            continue;
        }
        ASSERT_TRUE(table) << table.error().debug();
        for (const auto& r : c.resolutions) {
            SCOPED_TRACE(r.event);
            EXPECT_EQ(table->resolve_sound(r.event), r.wave);
        }
        // Once a prefix holds every field, longer input changes nothing: trailing bytes are ignored.
        auto longer = c.bytes;
        // Read as a little-endian word the first four bytes are 0x7FFFFFFF, a count no input could
        // satisfy, so a parser that read on past its last field would fail here instead of
        // ignoring the tail.
        longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
        bool complete = false;
        for (std::size_t cut = 0; cut <= longer.size(); ++cut) {
            auto prefix = SoundTable::unpack(std::span(longer).first(cut));
            // A short cut may fail, but once one has parsed, a longer one must too; complete
            // remembers that the turning point has been passed.
            ASSERT_TRUE(prefix || !complete) << "cut at " << cut;
            if (!prefix) continue;
            complete = true;
            EXPECT_EQ(prefix->sounds.size(), table->sounds.size());
            for (const auto& r : c.resolutions) EXPECT_EQ(prefix->resolve_sound(r.event), r.wave);
        }
    }
}

TEST(SoundTable, EveryFieldIsKeptAndLaterKeysReplaceEarlierOnes) {
    std::vector<std::uint8_t> bytes;
    // A hash record is a key and three values, so the second 7 replaces 1, 2, 3 with 10, 11, 12.
    // The first sound record has one entry of four words and then the trailing word -7; the second
    // has no entries, so 0x80000000 follows its count directly and reads back as INT32_MIN.
    for (std::uint32_t word : {0x20000042u, static_cast<std::uint32_t>(-5), 2u,  // id, hash_key, hashes
                               7u, 1u, 2u, 3u, 7u, 10u, 11u, 12u,                 // key 7 twice
                               2u,                                                // sounds
                               0x58u, 1u, 0x0A000262u, std::bit_cast<std::uint32_t>(1.5f),
                               std::bit_cast<std::uint32_t>(-0.25f), 0x7FC01234u, static_cast<std::uint32_t>(-7),
                               0x58u, 0u, 0x80000000u}) {
        append_u32(bytes, word);
    }
    auto table = SoundTable::unpack(bytes);
    ASSERT_TRUE(table) << table.error().debug();
    EXPECT_EQ(table->id, 0x20000042u);
    EXPECT_EQ(table->hash_key, -5);
    ASSERT_EQ(table->hashes.size(), 1u);
    EXPECT_EQ(table->hashes.at(7).value0, 10u);
    EXPECT_EQ(table->hashes.at(7).value2, 12u);
    ASSERT_EQ(table->sounds.size(), 1u);
    EXPECT_TRUE(table->sounds.at(0x58).entries.empty()) << "the second record with the same event wins";
    EXPECT_EQ(table->sounds.at(0x58).unknown, INT32_MIN);
    // The surviving record has no entries, so there is no wave to give, although the replaced
    // record had one.
    EXPECT_EQ(table->resolve_sound(0x58), std::nullopt);
}

TEST(SoundTable, SortedKeysListEveryEventAndHashKeyAscending) {
    testing::SoundTableSpec spec{.id = 0x20000001, .sounds = {}, .compressed = false, .cut_record_at = {}};
    // The events go in unsorted and include both ends of the range: a signed comparison would put
    // 0xFFFFFFFF first. Its wave id wraps round to 0x09FFFFFF, which does not matter because no
    // sound is resolved here.
    for (std::uint32_t event : {0x300u, 7u, 0xFFFFFFFFu, 0u, 0x58u, 1u}) spec.sounds[event] = {0x0A000000 + event};
    auto table = SoundTable::unpack(testing::encode_sound_table(spec));
    ASSERT_TRUE(table) << table.error().debug();
    EXPECT_EQ(table->sorted_events(), (std::vector<std::uint32_t>{0, 1, 7, 0x58, 0x300, 0xFFFFFFFF}));

    const auto keys = table->sorted_hash_keys();
    EXPECT_EQ(keys.size(), table->hashes.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (std::uint32_t key : keys) EXPECT_TRUE(table->hashes.contains(key));
}

TEST(SoundTable, HugeCountsInShortRecordsFailWithoutReserving) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
    };
    // The words before each huge count are valid, so parsing reaches it, and a single word
    // follows. Reserving room for the count up front could throw or exhaust memory before the
    // missing input was noticed.
    const std::vector<Case> cases = {
        {"hash count", {1, 0, 0x7FFFFFFF, 5}},
        {"sound count", {1, 0, 0, 0x7FFFFFFF, 5}},
        {"entry count", {1, 0, 0, 1, 0x58, 0xFFFFFFFF, 0x0A000001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t word : c.words) append_u32(bytes, word);
        auto table = SoundTable::unpack(bytes);
        ASSERT_FALSE(table);
        EXPECT_EQ(table.error().debug(), "failed to fill whole buffer");
        EXPECT_TRUE(table.error().frames().empty());
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
