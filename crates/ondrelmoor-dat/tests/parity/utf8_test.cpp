// Lossy UTF-8 decoding and trimming.
#include "parity/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace resolve_sound_parity {
namespace {

// Checks UTF-8 validation, lossy decoding, white-space trimming and the search for a character
// boundary against byte strings written out in hex. The first three rest on the same decoding
// step, so a wrong byte range there would show up in several tests at once. The boundary search
// looks at continuation bytes only and is tested on valid text. This constant is the encoded
// replacement character U+FFFD that lossy decoding writes.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheWellFormedByteTable) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        bool valid;
    };
    // The rejected cases sit just outside the second-byte ranges: E0 needs at least A0, ED at most
    // 9F, F0 at least 90 and F4 at most 8F. The NUL case passes its length, since a view made from
    // the bare literal would end after the first letter.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii with controls", "a\tb\r\n\x7F", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"overlong two-byte slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "a\x80", false},
        {"truncated at the end", "a\xE2\x82", false},
        {"FF byte", "\xFF", false},
        {"embedded NUL is text", std::string_view("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        std::string expected;
    };
    const std::string r(fffd);
    // The replacement count shows where decoding stopped. In E0 80 AF the second byte is already
    // out of range, so only E0 is consumed and the two continuation bytes fail singly, giving
    // three. E2 82 before a line feed was still a possible start, so both bytes share one.
    const Case cases[] = {
        {"valid text passes through", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        // The standard's own example: a truncated four-byte sequence is one replacement, and
        // so is a truncated three-byte one; lone continuation bytes are one each.
        {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"overlong lead never starts a sequence", "\xC0\xAF", r + r},
        {"E0 with a low second byte", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"truncated at the end", "ok\xE2\x82", "ok" + r},
        {"truncated before ASCII keeps the ASCII", "\xE2\x82\n", r + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected);
    }
}

TEST(Utf8, TrimmingRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::string_view expected;
    };
    // For the text ending in 0x80, the backward scan steps from index 4 to the space at 3, finds a
    // one-byte character that does not reach the end at 5, and stops without removing anything.
    const Case cases[] = {
        {"ascii white space", " \t\x0B\x0C x y\r\n", "x y"},
        {"all white space", " \t\r\n", ""},
        {"NEL, no-break and ideographic space", "\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},
        {"en quad to hair space and separators", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"zero width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"mongolian vowel separator is not white space", "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
        {"invalid bytes stop the trimming", "\xFF x \x80", "\xFF x \x80"},
        {"multi-byte character ends the text", " \xC3\xA9 ", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.text), c.expected);
    }
    // The trailing blank stays, because this variant trims the front only.
    EXPECT_EQ(trim_start_white_space(" \xC2\xA0x "), "x ");
}

TEST(Utf8, FloorCharBoundaryNeverSplitsACharacter) {
    const std::string_view text = "a\xC3\xA9\xF0\x9D\x84\x9E";  // a, é (2 bytes), 𝄞 (4 bytes)
    struct Case {
        std::size_t index;
        std::size_t expected;
    };
    // The characters start at 0, 1 and 3 and the size is 7. Index 5 walks back over continuation
    // bytes to 3, while 7 and 100 both give the size.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 7}, {100, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(floor_char_boundary(text, c.index), c.expected);
    }
}

}  // namespace
}  // namespace resolve_sound_parity
