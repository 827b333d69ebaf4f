#include <gtest/gtest.h>

#include "ondrelmoor_dat/utils.hpp"
#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/lzss_compressor.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::bytes_of;
using testing::OpenedArchive;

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

    auto first = db.get_file(0x20000001).value();
    first[0] ^= 0xFF;
    EXPECT_EQ(db.get_file(0x20000001).value(), text) << "every fetch returns an independent copy";
}

TEST(GetFile, FailuresLeaveTheArchiveUsable) {
    ArchiveWriter writer;
    DatFileEntry good = writer.add_record(1, bytes_of("hello"));
    DatFileEntry past_end = good;
    past_end.id = 2;
    past_end.offset = 0x10000000;
    writer.add_directory(std::vector<DatFileEntry>{good, past_end});
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);
    const DatDatabase& db = *archive.result;

    EXPECT_EQ(db.get_file(0x20000001).error().debug(), "NotFound(536870913)");
    EXPECT_EQ(db.get_file(1).value(), bytes_of("hello"));
    EXPECT_EQ(db.get_file(2).error().debug(),
              R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
    EXPECT_EQ(db.get_file(1).value(), bytes_of("hello"));
}

}  // namespace
}  // namespace ondrelmoor_dat
