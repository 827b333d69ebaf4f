// Opening: the header, its errors, and files that are not archives.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "ondrelmoor_dat/describe.hpp"

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::OpenedArchive;

// Makes archive images with ArchiveWriter, alters header fields or cuts the bytes short, then
// opens them and checks the header values or the exact error text. Images reach the library
// through a temporary file or straight from memory; a few tests open a path that is missing or is
// a directory. Header faults carry a frame naming the field, while faults found later, when the
// directory is read, are plain I/O errors. The last test watches the process's descriptors to see
// that files are closed.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> image, std::size_t size) {
    // resize would also pad a shorter image with zeros, so the result has exactly the requested
    // size.
    image.resize(size);
    return image;
}

#ifndef _WIN32
std::size_t open_descriptor_count() {
    // The iterator holds a descriptor of its own while it counts, so the result is one too high.
    // Callers compare two such counts, and the extra one cancels out.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator{}));
}
#endif

TEST(Open, MissingPathIsAPathErrorWithThePathAsGiven) {
#ifdef _WIN32
    GTEST_SKIP() << "the POSIX error text (windows_test.cpp has the Windows cases)";
#else
    // The relative path must come back unchanged in the error, not made absolute.
    auto opened = DatDatabase::open("no/such/dir/client_portal.dat");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().debug(),
              R"(PathError { path: "no/such/dir/client_portal.dat", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })");
#endif
}

TEST(Open, ShortHeadersFailAtTheFieldWhereTheFileEnds) {
    const std::vector<std::uint8_t> image = ArchiveWriter().bytes();
    struct Case {
        std::size_t file_size;
        const char* field;
        const char* message;
    };
    // Sizes that end inside a field. version_string is 16 bytes long and ends at 396, where
    // version_minor starts, so 395 leaves it one byte short; 399 does the same to version_minor,
    // which ends at 400. The 16-byte field reports a different message from the integer fields.
    for (const Case& c : {Case{0, "magic", "failed to fill whole buffer"},
                          Case{322, "magic", "failed to fill whole buffer"},
                          Case{355, "root_offset", "failed to fill whole buffer"},
                          Case{395, "version_string", "not enough bytes in reader"},
                          Case{399, "version_minor", "failed to fill whole buffer"}}) {
        SCOPED_TRACE(c.file_size);
        OpenedArchive archive(truncated(image, c.file_size));
        ASSERT_FALSE(archive.result);
        // The expected text has <line> where the number would be, so edits that shift lines in
        // lib.cpp do not break this test. A change of the file's path does.
        EXPECT_EQ(testing::context_rendering(archive.result.error(), c.field, "DatHeader"),
                  std::string("BinRead(") + c.message + "\n 0: While parsing field '" + c.field +
                      "' in DatHeader\n     at crates/ondrelmoor-dat/src/lib.cpp:<line>)");
    }
}

TEST(Open, ADirectoryFailsWithTheSystemErrorOfTheFirstField) {
#ifdef _WIN32
    GTEST_SKIP() << "a directory opens on POSIX only (windows_test.cpp has the Windows cases)";
#else
    // POSIX lets a directory be opened for reading and refuses the read itself. The error
    // therefore comes from the first header field and is not a PathError.
    auto opened = DatDatabase::open(std::filesystem::temp_directory_path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(testing::context_rendering(opened.error(), "magic", "DatHeader"),
              "BinRead(Is a directory\n 0: While parsing field 'magic' in DatHeader\n"
              "     at crates/ondrelmoor-dat/src/lib.cpp:<line>)");
#endif
}

TEST(Open, FourHundredBytesWithoutDirectoryOpenWithUncheckedHeaderValues) {
    ArchiveWriter writer(1024);
    DatHeader& h = writer.header();
    // Zero in these fields must be accepted: opening does not reject an archive for its magic or
    // versions.
    h.magic = 0;
    h.engine_version = 0;
    h.game_version = 0;
    h.version_minor = 0;
    h.file_size = 123456789;  // never compared with the real size
    // Distinct values, so that two of these fields read in swapped order would fail the comparison
    // of whole headers below.
    h.dataset = 1, h.subset = 2, h.free_head = 3, h.free_tail = 4, h.free_count = 5;
    h.new_lru = 6, h.old_lru = 7, h.use_lru = 8, h.master_map_id = 9;
    // Cut right after the header. No directory was added, and the archive must still open, with an
    // empty index.
    OpenedArchive archive(truncated(writer.bytes(), 400));
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(archive.result->header(), h);
    EXPECT_TRUE(archive.result->file_index().empty());
    EXPECT_EQ(archive.result->get_file(0x20000001).error().debug(), "NotFound(536870913)");
}

TEST(Open, HeaderFieldsAreReadLittleEndianInOrder) {
    ArchiveWriter writer(512);
    // Zero and non-text bytes follow the readable part, so a reader that stopped at the first zero
    // would be caught.
    writer.header().version_string = {'v', '1', '.', '0', 0, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Four different bytes, which makes a wrong byte order visible.
    writer.header().version_minor = 0xA1B2C3D4;
    std::vector<std::uint8_t> image = writer.bytes();
    OpenedArchive archive(image);
    ASSERT_TRUE(archive.result) << archive.result.error().debug();
    EXPECT_EQ(archive.result->header().block_size, 512u);
    EXPECT_EQ(archive.result->header().version_string, writer.header().version_string);
    // Checks the image itself: the lowest byte comes first. Without this, a writer and a reader
    // that shared the wrong order would still agree.
    EXPECT_EQ(image[396], 0xD4);
    EXPECT_EQ(archive.result->header().version_minor, 0xA1B2C3D4u);
}

TEST(Open, RootOffsetPastTheEndFailsAtTheFirstBlockRead) {
    ArchiveWriter writer;
    // The header is complete and readable, so the failure comes from following this offset and
    // carries no field frame.
    writer.header().root_offset = 1'000'000;
    OpenedArchive archive(writer.bytes());
    ASSERT_FALSE(archive.result);
    EXPECT_EQ(archive.result.error().debug(),
              R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))");
}

// Why bytes are not an archive, in one line: the error and what the header claims.
TEST(Open, AFailedOpenIsToldWithWhatTheHeaderClaims) {
    ArchiveWriter writer(1024);
    writer.header().root_offset = 0x00ABCDEF;
    // The bytes are taken after the root was changed. 0x00ABCDEF is 11259375, well past the end of
    // this small image.
    const std::vector<std::uint8_t> bad_root = writer.bytes();
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Twelve bytes are too few to hold header values, so the message gives the file's size and
    // where a header ends. In the second case the header can be read, and its block size and root
    // offset are quoted.
    const std::vector<Case> cases = {
        {"a file shorter than a header", std::vector<std::uint8_t>(12, 0x41),
         "not an archive, or a damaged one: unexpected end of file while reading field 'magic' of the header; "
         "the file has 12 bytes, and an archive's header alone ends at byte 400"},
        {"a root past the end", bad_root,
         "not an archive, or a damaged one: unexpected end of file in a block chain (the file is truncated or damaged); "
         "its header gives block size 1024 and the directory root at offset 0x00ABCDEF, in a file of " +
             std::to_string(bad_root.size()) + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto opened = DatDatabase::open_memory(c.bytes);
        ASSERT_FALSE(opened);
        EXPECT_EQ(open_failure_message(opened.error(), header_claims(std::span<const std::uint8_t>(c.bytes))), c.message);
        // Must outlive both calls below, since header_claims gets just the path and has to read
        // the file for itself.
        const testing::TempFile file(c.bytes);
        const auto from_file = DatDatabase::open(file.path());
        ASSERT_FALSE(from_file);
        EXPECT_EQ(open_failure_message(from_file.error(), header_claims(file.path())), c.message) << "the same from a file";
    }
    // A file that cannot be opened at all is told by the error alone, with nothing to claim.
    const auto missing = DatDatabase::open("no/such/archive.dat");
    ASSERT_FALSE(missing);
    EXPECT_EQ(header_claims(std::filesystem::path("no/such/archive.dat")), "");
    // With no claims the message stands alone, without the "not an archive" opening: a file that
    // could not be opened says nothing about its contents.
    EXPECT_EQ(open_failure_message(missing.error(), ""), missing.error().message());
}

TEST(Open, FailuresCloseTheFileAndSuccessKeepsItCloseOnExec) {
#ifdef _WIN32
    GTEST_SKIP() << "/proc/self/fd and FD_CLOEXEC (windows_test.cpp has the Windows cases)";
#else
    ArchiveWriter broken;
    // This image fails after its header has been read, whereas the ten-byte one below fails within
    // the header. Both leave by an error path with the file already open.
    broken.header().root_offset = 1'000'000;
    const std::vector<std::uint8_t> image = broken.bytes();
    // Counted before the first open. Repeating the failures three times makes a leak show as a
    // growing number.
    const std::size_t before = open_descriptor_count();
    for (int k = 0; k < 3; ++k) {
        OpenedArchive failing(image);
        ASSERT_FALSE(failing.result);
        OpenedArchive short_one(truncated(image, 10));
        ASSERT_FALSE(short_one.result);
    }
    EXPECT_EQ(open_descriptor_count(), before);

    OpenedArchive good(ArchiveWriter().bytes());
    ASSERT_TRUE(good.result);
    bool found = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Taking an error code keeps read_symlink from throwing; an entry that cannot be resolved
        // gives an empty path, which does not match.
        std::error_code ignored;
        if (std::filesystem::read_symlink(fd.path(), ignored) == good.file.path()) {
            found = true;
            // Entries in /proc/self/fd are named after the descriptor number.
            const int flags = ::fcntl(std::stoi(fd.path().filename().string()), F_GETFD);
            EXPECT_TRUE(flags & FD_CLOEXEC);
        }
    }
    // Without this the test would pass when no descriptor matched and the flag was not checked at
    // all.
    EXPECT_TRUE(found);
    { DatDatabase moved = std::move(*good.result); }
    // The archive was moved into a local that has just been destroyed, while good still exists.
    // The count is back to its start only if the moved-from archive gave up the file and the new
    // owner closed it.
    EXPECT_EQ(open_descriptor_count(), before) << "destroying the archive closes its file";
#endif
}

}  // namespace
}  // namespace ondrelmoor_dat
