// What only Windows does: CreateFileW on UTF-16 paths, its sharing rules, GetLastError codes and
// their system texts, and OVERLAPPED reads of one handle from several threads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/archive_fixture.hpp"
#include "support/archive_writer.hpp"
#include "support/temp_file.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::ArchiveWriter;
using testing::TempFile;

// Checks opening and reading an archive on Windows: error codes and texts, non-ASCII paths,
// sharing modes and concurrent reads. Every test builds the same small archive in a temporary
// directory and opens it through DatDatabase. Record contents are a function of record number and
// size, so a test can recompute what a read must return instead of keeping a copy. The sharing and
// threading tests run with the map option both off and on.
std::vector<std::uint8_t> record_bytes(std::uint32_t id, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Values wrap at 256: number 3 starts 93, 100, 107. Because 31 is odd, the numbers 0 to 39
    // used here give a different byte at every position, so a mixed-up record shows at once.
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(id * 31 + k * 7);
    return bytes;
}

std::vector<std::uint8_t> small_archive() {
    ArchiveWriter writer(1024);
    std::vector<DatFileEntry> entries;
    // Sizes run from 100 to 11800 bytes, so the records lie on both sides of the writer's 1024.
    // The pattern is seeded with k, not with the full id.
    for (std::uint32_t k = 0; k < 40; ++k) entries.push_back(writer.add_record(0x0A000000 + k, record_bytes(k, 100 + 300 * k)));
    writer.add_directory(entries);
    return writer.bytes();
}

TEST(Windows, OpenFailuresCarryTheSystemCodeKindAndText) {
    const TempFile folder(small_archive());
    struct Case {
        const char* what;
        std::filesystem::path path;
        int code;
        IoErrorKind kind;
    };
    // The first two cases differ in system code but share one kind, so both values are compared.
    const Case cases[] = {
        {"a missing file", folder.directory() / "missing.dat", ERROR_FILE_NOT_FOUND, IoErrorKind::NotFound},
        {"a missing folder", folder.directory() / "no" / "x.dat", ERROR_PATH_NOT_FOUND, IoErrorKind::NotFound},
        {"a directory", folder.directory(), ERROR_ACCESS_DENIED, IoErrorKind::PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto opened = DatDatabase::open(c.path);
        // Stops the test if the open succeeded, since the lines below need an error to inspect.
        ASSERT_FALSE(opened);
        const auto* path_error = opened.error().get_if<DatError::PathError>();
        ASSERT_NE(path_error, nullptr) << opened.error().debug();
        EXPECT_EQ(path_error->source.raw_os_error(), c.code);
        EXPECT_EQ(path_error->source.kind(), c.kind);
        const std::string text = path_error->source.message();
        ASSERT_FALSE(text.empty());
        // System message texts normally end in a line break, which must have been trimmed.
        EXPECT_NE(text.back(), '\n');
        // The debug form keeps the system's sentence whole; the message drops its full stop.
        EXPECT_EQ(path_error->source.debug(), "Os { code: " + std::to_string(c.code) + ", kind: " +
                                                  std::string(to_string(c.kind)) + ", message: \"" + text + "\" }");
        const std::string message = opened.error().message();
        EXPECT_TRUE(message.starts_with("cannot open \"")) << message;
        EXPECT_FALSE(message.ends_with(".")) << message;
    }
    // The text is the system's: "The system cannot find the file specified." on Windows,
    // "File not found." under Wine.
}

TEST(Windows, APathWithNonAsciiCharactersOpensAndRendersAsUtf8) {
    const std::vector<std::uint8_t> image = small_archive();
    const TempFile folder(image);
    // A wide literal is UTF-16 on Windows, so the name reaches the path without a code page
    // conversion.
    const std::filesystem::path path = folder.directory() / L"\u00e9t\u00e9-\u0444\u0430\u0439\u043b-\u8a66.dat";
    std::filesystem::copy_file(folder.path(), path);
    auto opened = DatDatabase::open(path);
    ASSERT_TRUE(opened) << opened.error().debug();
    // Record 3 holds 100 + 300 * 3 = 1000 bytes.
    EXPECT_EQ(opened->get_file(0x0A000003).value(), record_bytes(3, 1000));

    auto missing = DatDatabase::open(folder.directory() / L"\u00e9t\u00e9-missing.dat");
    ASSERT_FALSE(missing);
    // The bytes c3 a9 are U+00E9 in UTF-8. A hex escape runs on through any following hex digits,
    // so the "t" and "-" after them matter when changing this name. The final quote checks that
    // the path ends there.
    EXPECT_NE(missing.error().message().find("\xc3\xa9t\xc3\xa9-missing.dat\""), std::string::npos)
        << missing.error().message();
}

TEST(Windows, AFileOpenForWritingElsewhereIsReadAndAnExclusiveOneIsBusy) {
    const TempFile folder(small_archive());
    {
        // Another writer that lets others read, as a game client updating its archive would.
        HANDLE writer = ::CreateFileW(folder.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        for (const bool map : {false, true}) {
            SCOPED_TRACE(map);
            auto opened = DatDatabase::open(folder.path(), OpenOptions{.map = map});
            ASSERT_TRUE(opened) << opened.error().debug();
            // 0x27 is 39, the last and longest record.
            EXPECT_EQ(opened->get_file(0x0A000027).value(), record_bytes(39, 100 + 300 * 39));
        }
        ::CloseHandle(writer);
    }
    // Share mode 0 refuses any other open while this handle lives, and itself fails if another
    // handle is still open. The writer and both databases above must therefore be closed by now.
    HANDLE exclusive =
        ::CreateFileW(folder.path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    auto refused = DatDatabase::open(folder.path());
    ::CloseHandle(exclusive);
    // Checked only after the exclusive handle is closed, so a failure here cannot leave it open
    // and block removal of the temporary directory.
    ASSERT_FALSE(refused);
    const auto* path_error = refused.error().get_if<DatError::PathError>();
    ASSERT_NE(path_error, nullptr) << refused.error().debug();
    EXPECT_EQ(path_error->source.raw_os_error(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(path_error->source.kind(), IoErrorKind::ResourceBusy);
}

TEST(Windows, SeveralThreadsReadOneHandleAtTheirOwnOffsets) {
    const TempFile folder(small_archive());
    for (const bool map : {false, true}) {
        SCOPED_TRACE(map);
        auto opened = DatDatabase::open(folder.path(), OpenOptions{.map = map});
        ASSERT_TRUE(opened) << opened.error().debug();
        const DatDatabase& archive = *opened;
        // Threads only count mismatches; the test judges the total once all have been joined.
        std::atomic<int> wrong{0};
        // Several waves: what a thread keeps between reads must also survive the thread's end.
        for (int wave = 0; wave < 4; ++wave) {
            std::vector<std::thread> threads;
            for (std::uint32_t t = 0; t < 4; ++t) {
                // t is captured by value because the loop changes it while earlier threads run;
                // the rest is by reference and outlives the joins.
                threads.emplace_back([&, t] {
                    for (int round = 0; round < 10; ++round) {
                        // Each thread takes every fourth record: thread 1 reads 1, 5, up to 37.
                        // Together the four cover all 40 without overlap, at differing offsets and
                        // lengths.
                        for (std::uint32_t k = t; k < 40; k += 4) {
                            auto got = archive.get_file(0x0A000000 + k);
                            if (!got || *got != record_bytes(k, 100 + 300 * k)) ++wrong;
                        }
                    }
                });
            }
            // Joining here ends every thread of this wave before the next wave starts new ones on
            // the same open archive.
            for (std::thread& thread : threads) thread.join();
        }
        EXPECT_EQ(wrong.load(), 0);
    }
}

}  // namespace
}  // namespace ondrelmoor_dat
