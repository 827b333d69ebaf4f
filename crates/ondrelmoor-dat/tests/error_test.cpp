// The exact renderings of every error variant.
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {
namespace {

// Builds errors by hand and compares two renderings with exact strings: debug(), a structured form
// that names the variant and its payload, and message(), a single line for people. Both table
// tests fill a vector of these cases and loop over it with EXPECT_EQ under a trace of the case's
// name, so a mismatch is reported by name and the later cases still run. The other tests take what
// does not fit a table: a frame whose source position must be captured first, and errors that have
// been moved or copied.
struct RenderingCase {
    const char* name;
    DatError error;
    std::string expected;
};

TEST(DatErrorRendering, EveryVariantRendersInItsForm) {
    std::vector<RenderingCase> cases;
    cases.push_back({"io fixed message", IoError::fill_whole_buffer(),
                     R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"});
    // The code appears as given, while the kind and the text are derived from it. This is a
    // different form from a fixed message, which renders as Error { ... } without a code.
    cases.push_back({"io os error", IoError::from_errno(13),
                     R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))"});
    // Inside BinRead the I/O error shrinks to its bare message, without the kind shown two cases
    // above.
    cases.push_back({"bin read io", BinReadError(IoError::fill_whole_buffer()), "BinRead(failed to fill whole buffer)"});
    // debug() prints ids in decimal: 0x20000001 is 536870913. message() prints them in hex
    // instead.
    cases.push_back({"not found", DatError::NotFound{0x20000001}, "NotFound(536870913)"});
    cases.push_back({"duplicate id", DatError::DuplicateId{7}, "DuplicateId(7)"});
    cases.push_back({"duplicate namespaced id", DatError::DuplicateNamespacedId{"portal", 7},
                     R"(DuplicateNamespacedId { namespace: "portal", file_id: 7 })"});
    // The payload is escaped as well as quoted. The raw string on the right holds the backslashes
    // that must appear in the output.
    cases.push_back({"invalid magic", DatError::InvalidMagic{"say \"hi\""}, R"(InvalidMagic("say \"hi\""))"});
    // The largest 32-bit value, which would come out as -1 if it were rendered as signed.
    cases.push_back({"unsupported version", DatError::UnsupportedVersion{4294967295u}, "UnsupportedVersion(4294967295)"});
    cases.push_back({"invalid namespace", DatError::InvalidNamespace{"a\\b"}, R"(InvalidNamespace("a\\b"))"});
    cases.push_back({"corruption", DatError::Corruption{"line\nbreak\ttab\r\x1b"},
                     R"(Corruption("line\nbreak\ttab\r\u{1b}"))"});
    cases.push_back({"decompression failed", DatError::DecompressionFailed{0}, "DecompressionFailed(0)"});
    cases.push_back({"path error", DatError::PathError{"/no/such/file.dat", IoError::from_errno(2)},
                     R"(PathError { path: "/no/such/file.dat", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"});
#ifndef _WIN32  // a Windows path is UTF-16 text and cannot hold stray bytes
    // 0xff and 0xfe cannot occur in UTF-8, so they are escaped byte by byte, while the valid pair
    // c3 a9 right after them stays a readable é. An invalid byte must not spoil its valid
    // neighbours.
    cases.push_back({"path error non-utf8", DatError::PathError{"bad\xff\xfe" "\xc3\xa9.dat", IoError::from_errno(2)},
                     R"(PathError { path: "bad\xff\xfeé.dat", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"});
#endif
    cases.push_back({"other", DatError::Other{"ünïcode stays"}, R"(Other("ünïcode stays"))"});

    for (const RenderingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.debug(), c.expected);
    }
}

TEST(DatErrorRendering, ContextFramesFollowTheInnerErrorOneFramePerLine) {
    // Captured once and used both in the frame and in the expected text, so the test still holds
    // when this code moves to another line.
    const auto here = std::source_location::current();
    BinReadError error(IoError::fill_whole_buffer(), ContextFrame{"While parsing field 'block_size' in DatHeader", here});
    EXPECT_EQ(DatError(std::move(error)).debug(),
              "BinRead(failed to fill whole buffer\n 0: While parsing field 'block_size' in DatHeader\n     at " +
                  std::string(here.file_name()) + ":" + std::to_string(here.line()) + ")");
}

TEST(DatErrorRendering, OsErrorsOfTheReaderRenderAsTheirDescription) {
    // The description stands alone here, without code or kind; the kind remains available through
    // kind(), as the next check shows.
    EXPECT_EQ(BinReadError(IoError::from_errno(21)).debug(), "Is a directory");
    EXPECT_EQ(IoError::from_errno(21).kind(), IoErrorKind::IsADirectory);
}

TEST(DatErrorRendering, RenderingAMovedErrorKeepsItsPayload) {
    DatError first = DatError::PathError{"/tmp/x", IoError::from_errno(2)};
    // Taken before the move, because first is in a moved-from state afterwards.
    const std::string before = first.debug();
    DatError moved = std::move(first);
    EXPECT_EQ(moved.debug(), before);
    EXPECT_EQ(moved.debug(), before) << "rendering must not change the error";
}

TEST(DatErrorMessage, EveryVariantReadsAsOneLineForPeople) {
    // The location recorded is the one inside this lambda, the same for every case. That does no
    // harm, since message() leaves locations out.
    const auto frame = [](const char* message) { return ContextFrame{message, std::source_location::current()}; };
    std::vector<RenderingCase> cases;
    // The hint about a block chain belongs to a bare Io error. The same IoError inside a
    // BinReadError, further down, reads just "unexpected end of file".
    cases.push_back({"io end of file", IoError::fill_whole_buffer(),
                     "unexpected end of file in a block chain (the file is truncated or damaged)"});
    cases.push_back({"io os error", IoError::from_errno(5), "read error: Input/output error"});
    // The newline becomes a backslash and an n, which keeps the message on one line.
    cases.push_back({"io other fixed message", IoError::with_message(IoErrorKind::Other, "odd\nthing"), "odd\\nthing"});
    // The frame's text is reworded: "in DatHeader" turns into "of the header", and "in
    // DatFileEntry" below into "of a directory entry".
    cases.push_back({"header field", BinReadError(IoError::fill_whole_buffer(), frame("While parsing field 'magic' in DatHeader")),
                     "unexpected end of file while reading field 'magic' of the header"});
    // The I/O text differs from the case above but the kind is the same, and so is the wording
    // that must come out.
    cases.push_back({"short 16-byte field",
                     BinReadError(IoError::with_message(IoErrorKind::UnexpectedEof, "not enough bytes in reader"),
                                  frame("While parsing field 'version_string' in DatHeader")),
                     "unexpected end of file while reading field 'version_string' of the header"});
    cases.push_back({"directory entry field",
                     BinReadError(IoError::fill_whole_buffer(), frame("While parsing field 'bit_flags' in DatFileEntry")),
                     "unexpected end of file while reading field 'bit_flags' of a directory entry"});
    cases.push_back({"os error under a frame", BinReadError(IoError::from_errno(21), frame("While parsing field 'magic' in DatHeader")),
                     "Is a directory while reading field 'magic' of the header"});
    // A frame that does not name a field is appended as it stands, with its first letter in lower
    // case.
    cases.push_back({"unknown frame", BinReadError(IoError::fill_whole_buffer(), frame("While checking a node")),
                     "unexpected end of file while checking a node"});
    cases.push_back({"bin read bare", BinReadError(IoError::fill_whole_buffer()), "unexpected end of file"});
    cases.push_back({"not found", DatError::NotFound{0x12345678}, "record 0x12345678 is not in the archive"});
    // Ids are padded to eight uppercase hex digits, so 0xA becomes 0x0000000A.
    cases.push_back({"not found, small id", DatError::NotFound{0xA}, "record 0x0000000A is not in the archive"});
    cases.push_back({"duplicate id", DatError::DuplicateId{0x0A000010}, "record 0x0A000010 appears twice in the directory"});
    cases.push_back({"duplicate namespaced id", DatError::DuplicateNamespacedId{"portal", 7},
                     R"(record 0x00000007 appears twice in namespace "portal")"});
    cases.push_back({"invalid magic", DatError::InvalidMagic{"XY"}, "not an archive: invalid magic XY"});
    cases.push_back({"unsupported version", DatError::UnsupportedVersion{4294967295u}, "unsupported archive version 4294967295"});
    cases.push_back({"invalid namespace", DatError::InvalidNamespace{"a b"}, R"(invalid namespace "a b")"});
    // The newline is escaped, but the quotes stay bare because this payload is not itself put in
    // quotes.
    cases.push_back({"corruption", DatError::Corruption{"node at 7\nsays \"hi\""}, R"(the archive is damaged: node at 7\nsays "hi")"});
    cases.push_back({"decompression failed", DatError::DecompressionFailed{255}, "decompression failed (0x000000FF)"});
    cases.push_back({"path error", DatError::PathError{"x.dat", IoError::from_errno(2)},
                     R"(cannot open "x.dat": No such file or directory)"});
    cases.push_back({"path error with a newline", DatError::PathError{"a\nb.dat", IoError::from_errno(13)},
                     R"(cannot open "a\nb.dat": Permission denied)"});
    cases.push_back({"other", DatError::Other{"ünïcode\tstays"}, R"(ünïcode\tstays)"});

    for (const RenderingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.expected);
    }
}

// std::expected's value() (with libc++) and `auto e = r.error()` copy the error.
TEST(DatErrorMessage, ErrorsAreCopiedWhole) {
    // A move-only member added to one of these types would stop the build here instead of at some
    // distant caller.
    static_assert(std::is_copy_constructible_v<DatError> && std::is_copy_assignable_v<DatError>);
    static_assert(std::is_copy_constructible_v<IoError> && std::is_copy_constructible_v<BinReadError>);
    // Being const, failed can only give its error by copy, so auto below cannot turn into a move.
    const std::expected<int, DatError> failed =
        std::unexpected(DatError::PathError{"/tmp/x", IoError::from_errno(2)});
    auto copy = failed.error();
    EXPECT_EQ(copy.debug(), failed.error().debug());
    // Starts as another variant, so the assignment has to replace the kind of error as well as its
    // payload.
    DatError assigned = DatError::NotFound{1};
    assigned = copy;
    EXPECT_EQ(assigned.message(), R"(cannot open "/tmp/x": No such file or directory)");
    EXPECT_EQ(failed.error().debug(), R"(PathError { path: "/tmp/x", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })");
}

}  // namespace
}  // namespace ondrelmoor_dat
