// Block chains: every shape of chain, its errors, and the fast reader against the block-by-block one.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/reference_block_reader.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::OpenedArchive;

// The exact text a read that runs out of file must give. The tests compare whole strings, so both
// the kind and the message are fixed.
constexpr const char* eof_rendering = R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))";

// Counts up from `first`, wrapping from 255 to 0, so that a payload skipped, repeated or out of
// place shows in the comparison.
std::vector<std::uint8_t> sequence(std::size_t size, std::uint8_t first = 1) {
    std::vector<std::uint8_t> out(size);
    std::iota(out.begin(), out.end(), first);
    return out;
}

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value) { return std::vector<std::uint8_t>(size, value); }

TEST(ReadFileData, ChainsOfEveryShapeGiveBackTheirBytes) {
    ArchiveWriter writer(16);  // 12-byte payloads
    const auto one_block = sequence(5);
    const auto three_payloads = sequence(36, 50);
    // 100 bytes are eight payloads of 12 and 4 bytes more, so reading them takes nine blocks, the
    // last only in part. The 36 bytes above end exactly on a payload boundary.
    const auto fragmented = sequence(100, 90);
    const std::uint32_t at_one = writer.add_chain(one_block);
    const std::uint32_t at_three = writer.add_chain(three_payloads);
    const std::uint32_t at_fragmented = writer.add_fragmented_chain(fragmented);
    // A record shorter than its single block whose link word still points somewhere: never followed.
    const std::uint32_t at_linked = writer.add_block(writer.end() + 4096, sequence(12, 200));
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    const DatDatabase& db = *archive.result;

    EXPECT_EQ(db.read_file_data(at_one, 5).value(), one_block);
    EXPECT_EQ(db.read_file_data(at_three, 36).value(), three_payloads);
    EXPECT_EQ(db.read_file_data(at_fragmented, 100).value(), fragmented);
    EXPECT_EQ(db.read_file_data(at_linked, 7).value(), sequence(7, 200));
    EXPECT_EQ(db.read_file_data(at_linked, 12).value(), sequence(12, 200)) << "exactly one full payload";
}

// 36 bytes end exactly with the third payload, so that block's link matters only to a read that
// wants a 37th byte.
TEST(ReadFileData, TheCompletingBlocksLinkIsNeverFollowed) {
    ArchiveWriter writer(16);
    const auto three_payloads = sequence(36);
    const std::uint32_t first = writer.add_chain(three_payloads);
    writer.patch_u32(first + 2 * 16, 0xFFFFFFF0);  // third block links far past the end of the file
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);
    EXPECT_EQ(archive.result->read_file_data(first, 36).value(), three_payloads);
    EXPECT_EQ(archive.result->read_file_data(first, 37).error().debug(), eof_rendering)
        << "one byte more needs the fourth block";
}

TEST(ReadFileData, AZeroLinkReadsTheRestContiguously) {
    ArchiveWriter writer(16);
    // Added first, so that its offset is known when `first` links to it, and directly before the
    // block that contiguous reading must run into.
    const std::uint32_t second = writer.add_block(0, filled(12, 0xBB));
    writer.add_block(0x77777777, filled(12, 0xCC));  // never interpreted as a link
    const std::uint32_t first = writer.add_block(second, filled(12, 0xAA));
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);

    // The 34 bytes are 12 of 0xAA, 12 of 0xBB reached through the link, and then, because that
    // block's link is 0, the next 10 bytes of the file as they lie: the 4-byte link word
    // 0x77777777 and 6 of 0xCC.
    std::vector<std::uint8_t> expected = filled(12, 0xAA);
    for (std::uint8_t b : filled(12, 0xBB)) expected.push_back(b);
    expected.insert(expected.end(), 4, 0x77);
    for (std::uint8_t b : filled(6, 0xCC)) expected.push_back(b);
    EXPECT_EQ(archive.result->read_file_data(first, 34).value(), expected);
}

TEST(ReadFileData, FailuresAndLimits) {
    ArchiveWriter writer(16);
    const std::uint32_t record = writer.add_chain(sequence(20));
    const std::uint32_t self_loop = writer.add_block(0, sequence(12));
    // The block's offset is known only once it has been added, so the link to itself is patched in
    // afterwards.
    writer.patch_u32(self_loop, self_loop);
    // Must stay the last block added: its 12 bytes then end the file, and with a zero link the
    // 13th byte has nowhere to come from.
    const std::uint32_t last = writer.add_block(0, sequence(12));
    OpenedArchive archive(writer.bytes());
    ASSERT_TRUE(archive.result);
    const DatDatabase& db = *archive.result;
    const std::uint32_t end = writer.end();

    EXPECT_TRUE(db.read_file_data(0xFFFFFFFF, 0).value().empty()) << "size 0 reads nothing, wherever it points";
    EXPECT_EQ(db.read_file_data(end + 100, 4).error().debug(), eof_rendering) << "offset past the end";
    // Two bytes remain here, half of a link word, so even a read of one byte fails.
    EXPECT_EQ(db.read_file_data(end - 2, 1).error().debug(), eof_rendering) << "link word cut by the end";
    EXPECT_EQ(db.read_file_data(last, 13).error().debug(), eof_rendering) << "payload cut by the end";
    EXPECT_EQ(db.read_file_data(record, 0xFFFFFFFF).error().debug(), eof_rendering)
        << "more than the file holds is refused before anything is allocated";
    // The chain is a single 12-byte payload read again and again. A size of `end` asks for no more
    // than the file holds, so the read is not refused up front.
    EXPECT_EQ(db.read_file_data(self_loop, end).value().size(), end)
        << "a looping chain still ends after size / payload blocks";
    EXPECT_EQ(db.read_file_data(record, 20).value(), sequence(20)) << "usable after failures";
}

TEST(ReadFileData, BlockSizeWithoutRoomForPayloadIsCorruptionOnlyWhenAPayloadIsNeeded) {
    for (std::uint32_t block_size : {0u, 3u, 4u}) {
        SCOPED_TRACE(block_size);
        ArchiveWriter writer(16);
        const std::uint32_t chained = writer.add_chain(sequence(20));
        const std::uint32_t unchained = writer.add_block(0, sequence(12));
        // Changed after the blocks were laid out for 16 bytes, so only the reader works with the
        // bad size. A block size of 4 is all link word, and 0 and 3 cannot hold even that.
        writer.header().block_size = block_size;
        OpenedArchive archive(writer.bytes());
        ASSERT_TRUE(archive.result);
        EXPECT_EQ(archive.result->read_file_data(chained, 20).error().debug(),
                  "Corruption(\"block_size " + std::to_string(block_size) +
                      " leaves no payload in the block at offset " + std::to_string(chained) + "\")");
        // A zero link means the bytes are read contiguously, which needs no payload size, so the
        // same header does no harm here.
        EXPECT_EQ(archive.result->read_file_data(unchained, 12).value(), sequence(12));
    }
}

// Random images whose block links run contiguously, jump, loop, end early or point past the end:
// every read must give exactly what reading one link word and one payload at a time gives.
TEST(ReadFileData, AgreesWithBlockByBlockReadingOnArbitraryChains) {
    // A fixed seed gives the same images and queries on every run, so a failure can be repeated.
    std::mt19937 engine(2024);
    const auto random = [&] { return static_cast<std::uint32_t>(engine()); };
    // 3 leaves no payload, so corruption errors are compared too, and 5 leaves a single byte per
    // block.
    for (std::uint32_t block_size : {3u, 5u, 8u, 16u, 64u, 1024u}) {
        SCOPED_TRACE(block_size);
        ArchiveWriter writer(block_size);
        std::vector<std::uint8_t> image = writer.bytes();
        // Up to 99 bytes beyond 40 blocks let the file end in the middle of a block.
        image.resize(ArchiveWriter::first_block + 40 * std::max(block_size, 4u) + random() % 100u);
        // Bytes before the first block stay as the writer made them, since the archive must still
        // open.
        for (std::size_t k = ArchiveWriter::first_block; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(random());
        std::vector<std::uint32_t> blocks;
        // Steps of at least 4 keep link words from overlapping when the block size is 3, and the
        // bound keeps every `put` inside the image.
        for (std::size_t at = ArchiveWriter::first_block; at + 4 <= image.size(); at += std::max(block_size, 4u)) {
            blocks.push_back(static_cast<std::uint32_t>(at));
        }
        const auto put = [&](std::uint32_t at, std::uint32_t value) {
            for (unsigned k = 0; k < 4; ++k) image[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        };
        for (std::uint32_t at : blocks) {
            // Of 20 picks, 10 link to the next block, 5 to a random block, 2 are zero, 1 links to
            // itself, 1 lands near the end and 1 is arbitrary.
            const std::uint32_t pick = random() % 20;
            if (pick < 10) put(at, at + block_size);
            else if (pick < 15) put(at, blocks[random() % blocks.size()]);
            else if (pick < 17) put(at, 0);
            else if (pick < 18) put(at, at);
            else if (pick < 19) put(at, static_cast<std::uint32_t>(image.size()) - static_cast<std::uint32_t>(random() % 8));
            else put(at, static_cast<std::uint32_t>(random()));
        }
        OpenedArchive archive(image);
        ASSERT_TRUE(archive.result) << archive.result.error().debug();
        for (int query = 0; query < 400; ++query) {
            // Three in four reads start on a block; the others start anywhere, up to 15 bytes past
            // the end.
            const std::uint32_t offset = random() % 4 ? blocks[random() % blocks.size()]
                                                      : static_cast<std::uint32_t>(random() % (image.size() + 16));
            // Two in three sizes span a few blocks: with 16-byte blocks at most 71 bytes, or six
            // payloads. The others range up to 15 bytes more than the file holds.
            const std::uint32_t size = random() % 3 ? static_cast<std::uint32_t>(random() % (4 * block_size + 8))
                                                    : static_cast<std::uint32_t>(random() % (image.size() + 16));
            const auto got = archive.result->read_file_data(offset, size);
            const auto expected = testing::reference_read_file_data(image, block_size, offset, size);
            // Stops the test on a mismatch, so below both results hold values or both hold errors.
            ASSERT_EQ(got.has_value(), expected.has_value()) << "offset " << offset << " size " << size;
            if (got) {
                ASSERT_EQ(*got, *expected) << "offset " << offset << " size " << size;
            } else {
                ASSERT_EQ(got.error().debug(), expected.error().debug()) << "offset " << offset << " size " << size;
            }
        }
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
