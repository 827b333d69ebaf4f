#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ondrelmoor_dat/error.hpp"

namespace ondrelmoor_dat {
namespace {

struct RenderingCase {
    const char* name;
    DatError error;
    std::string expected;
};

TEST(DatErrorRendering, EveryVariantRendersInItsForm) {
    std::vector<RenderingCase> cases;
    cases.push_back({"io fixed message", IoError::fill_whole_buffer(),
                     R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))"});
    cases.push_back({"io os error", IoError::from_errno(13),
                     R"(Io(Os { code: 13, kind: PermissionDenied, message: "Permission denied" }))"});
    cases.push_back({"bin read io", BinReadError(IoError::fill_whole_buffer()), "BinRead(failed to fill whole buffer)"});
    cases.push_back({"not found", DatError::NotFound{0x20000001}, "NotFound(536870913)"});
    cases.push_back({"duplicate id", DatError::DuplicateId{7}, "DuplicateId(7)"});
    cases.push_back({"duplicate namespaced id", DatError::DuplicateNamespacedId{"portal", 7},
                     R"(DuplicateNamespacedId { namespace: "portal", file_id: 7 })"});
    cases.push_back({"invalid magic", DatError::InvalidMagic{"say \"hi\""}, R"(InvalidMagic("say \"hi\""))"});
    cases.push_back({"unsupported version", DatError::UnsupportedVersion{4294967295u}, "UnsupportedVersion(4294967295)"});
    cases.push_back({"invalid namespace", DatError::InvalidNamespace{"a\\b"}, R"(InvalidNamespace("a\\b"))"});
    cases.push_back({"corruption", DatError::Corruption{"line\nbreak\ttab\r\x1b"},
                     R"(Corruption("line\nbreak\ttab\r\u{1b}"))"});
    cases.push_back({"decompression failed", DatError::DecompressionFailed{0}, "DecompressionFailed(0)"});
    cases.push_back({"path error", DatError::PathError{"/no/such/file.dat", IoError::from_errno(2)},
                     R"(PathError { path: "/no/such/file.dat", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"});
    cases.push_back({"path error non-utf8", DatError::PathError{"bad\xff\xfe" "\xc3\xa9.dat", IoError::from_errno(2)},
                     R"(PathError { path: "bad\xff\xfeé.dat", source: Os { code: 2, kind: NotFound, message: "No such file or directory" } })"});
    cases.push_back({"other", DatError::Other{"ünïcode stays"}, R"(Other("ünïcode stays"))"});

    for (const RenderingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.debug(), c.expected);
    }
}

TEST(DatErrorRendering, ContextFramesFollowTheInnerErrorOneFramePerLine) {
    const auto here = std::source_location::current();
    BinReadError error(IoError::fill_whole_buffer(), ContextFrame{"While parsing field 'block_size' in DatHeader", here});
    EXPECT_EQ(DatError(std::move(error)).debug(),
              "BinRead(failed to fill whole buffer\n 0: While parsing field 'block_size' in DatHeader\n     at " +
                  std::string(here.file_name()) + ":" + std::to_string(here.line()) + ")");
}

TEST(DatErrorRendering, OsErrorsOfTheReaderRenderAsTheirDescription) {
    EXPECT_EQ(BinReadError(IoError::from_errno(21)).debug(), "Is a directory");
    EXPECT_EQ(IoError::from_errno(21).kind(), IoErrorKind::IsADirectory);
}

TEST(DatErrorRendering, RenderingAMovedErrorKeepsItsPayload) {
    DatError first = DatError::PathError{"/tmp/x", IoError::from_errno(2)};
    const std::string before = first.debug();
    DatError moved = std::move(first);
    EXPECT_EQ(moved.debug(), before);
    EXPECT_EQ(moved.debug(), before) << "rendering must not change the error";
}

}  // namespace
}  // namespace ondrelmoor_dat
