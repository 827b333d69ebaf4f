// Fetching records by id: decompression by flag, reused buffers and errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "ondrelmoor_dat/utils.hpp"
#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/lzss_compressor.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::bytes_of;
using testing::OpenedArchive;

// Writes small archives in memory, opens them and compares what get_file and get_file_into return
// with the bytes that went in. add_record stores the data and hands back a directory entry; the
// tests then alter flags, ids, sizes or offsets in those entries, which must happen before
// add_directory writes them out. The lowest flag bit decides whether a record is decompressed. For
// the buffer variant get_file itself serves as the reference, in success and in failure.
TEST(GetFile, PlainCompressedAndFlaggedRecords) {
    ArchiveWriter writer(64);
    const auto text = bytes_of("the quick brown fox jumps over the lazy dog, the quick brown fox again and again");
    const auto compressed_form = testing::compress_lrs(text);
    std::vector<DatFileEntry> entries = {
        writer.add_record(0x0A000001, text),
        writer.add_record(0x20000001, text, /*compressed=*/true),
        writer.add_record(0x0A000002, compressed_form),
        writer.add_record(0x0A000003, compressed_form),
        writer.add_record(0x0A000004, {}),
    };
    // With 2 the lowest bit is clear and the stored form comes back as it is; with 3 it is set and
    // the same stored bytes decode to the text.
    entries[2].bit_flags = 2;  // other bits mean nothing here
    entries[3].bit_flags = 3;
    entries[4].bit_flags = 1;
    writer.add_directory(entries);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    const DatDatabase& db = *archive.result;

    EXPECT_EQ(db.get_file(0x0A000001).value(), text);
    EXPECT_EQ(db.get_file(0x20000001).value(), text);
    EXPECT_EQ(db.get_file(0x0A000002).value(), compressed_form);
    EXPECT_EQ(db.get_file(0x0A000003).value(), text);
    EXPECT_TRUE(db.get_file(0x0A000004).value().empty()) << "size 0 flagged compressed";

    // Spoils one byte of a fetched record; a second fetch would show the damage if both shared
    // storage.
    auto first = db.get_file(0x20000001).value();
    first[0] ^= 0xFF;
    EXPECT_EQ(db.get_file(0x20000001).value(), text) << "every fetch returns an independent copy";
}

TEST(GetFile, FailuresLeaveTheArchiveUsable) {
    ArchiveWriter writer;
    DatFileEntry good = writer.add_record(1, bytes_of("hello"));
    // A copy of the good entry, so that just the id and the offset differ. The offset lies 256 MiB
    // in, far past the end of this file, yet opening succeeds and the fault appears on fetching.
    DatFileEntry past_end = good;
    past_end.id = 2;
    past_end.offset = 0x10000000;
    writer.add_directory(std::vector<DatFileEntry>{good, past_end});
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);
    const DatDatabase& db = *archive.result;

    EXPECT_EQ(db.get_file(0x20000001).error().debug(), "NotFound(536870913)");
    // Fetched again after each kind of failure, the missing id and the failed read, to show that
    // neither disturbs later fetches.
    EXPECT_EQ(db.get_file(1).value(), bytes_of("hello"));
    EXPECT_EQ(db.get_file(2).error().debug(),
              R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
    EXPECT_EQ(db.get_file(1).value(), bytes_of("hello"));
}

// One buffer through records of every kind, large before small and small before large, and
// through failures: each answer is get_file's, whatever the buffer held before.
TEST(GetFileInto, AReusedBufferGivesWhatGetFileGives) {
    ArchiveWriter writer(64);
    std::vector<std::uint8_t> big(5000);
    // Gives values 0 to 83 in runs of up to three, repeating every 251 bytes, so the data has
    // repeats to compress.
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k % 251 / 3);
    const auto text = bytes_of("a short record, a short record, a short record");
    std::vector<DatFileEntry> entries = {
        writer.add_record(0x0A000001, big, true),
        writer.add_record(0x0A000002, text),
        writer.add_record(0x0A000003, text, true),
        writer.add_record(0x0A000004, big),
        writer.add_record(0x0A000005, {}),
        writer.add_record(0x0A000006, bytes_of("ab"), false),
    };
    // back() is the two-byte record at this point; the line must stay ahead of the push_back calls
    // below.
    entries.back().bit_flags = DatFileEntry::compressed_flag;  // under 4 stored bytes: as stored
    DatFileEntry truncated = entries[2];
    truncated.id = 0x0A000007;
    truncated.size = 9;  // a compressed record cut short: decodes to less than declared
    DatFileEntry past_end = entries[1];
    past_end.id = 0x0A000008;
    past_end.offset = 0x10000000;
    entries.push_back(truncated);
    entries.push_back(past_end);
    writer.add_directory(entries);
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    const DatDatabase& db = *archive.result;

    std::vector<std::uint32_t> ids;
    // Taken from the index, so the two broken entries are visited along with the good ones.
    for (const auto& [id, entry] : db.file_index()) ids.push_back(id);
    ids.push_back(0x0B000000);  // not in the archive
    // Starts with filler, so leftover bytes would show in the comparison.
    std::vector<std::uint8_t> buffer(7, 0xEE);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::uint32_t id : ids) {
            SCOPED_TRACE(id);
            const auto expected = db.get_file(id);
            const auto got = db.get_file_into(id, buffer);
            // Must stop the test on a mismatch, because the branches below read a value or an
            // error from both results.
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (expected) {
                EXPECT_EQ(buffer, *expected);
            } else {
                EXPECT_EQ(got.error().debug(), expected.error().debug());
            }
        }
        // The second pass goes backwards, so a step from a large record to a small one is also
        // taken from small to large.
        std::reverse(ids.begin(), ids.end());
    }
    EXPECT_EQ(db.get_file(0x0A000004).value(), big);
}

}  // namespace
}  // namespace ondrelmoor_dat
