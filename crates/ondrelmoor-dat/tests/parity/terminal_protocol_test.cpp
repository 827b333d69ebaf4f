// Formatting requests and reading answers of the reference tool.
#include "parity/terminal_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace resolve_sound_parity {
namespace {

// Checks the text that passes between the parity run and the reference tool, in the order it
// travels. Requests are formatted as one-line JSON and joined with a closing quit line; output is
// then split into lines, filtered down to resolve answers and read field by field, with a wave id
// parsed from hex last. Each test drives one of these steps with literal inputs and starts no
// tool. Fields are found by plain text matching rather than full JSON parsing, and several cases
// pin down where the two differ.
TEST(TerminalProtocol, RequestLineLayout) {
    struct Case {
        std::uint32_t table;
        std::uint32_t sound;
        std::string_view expected;
    };
    // The table id is padded to eight upper-case digits, so 1 becomes 0x00000001, while the sound
    // stays decimal up to the largest 32-bit value.
    const Case cases[] = {
        {0x200000A8, 17, R"({"command":"quenderil-resolve-sound","soundTableDid":"0x200000A8","sound":17})"},
        {0x00000001, 0, R"({"command":"quenderil-resolve-sound","soundTableDid":"0x00000001","sound":0})"},
        {0xFFFFFFFF, 4294967295,
         R"({"command":"quenderil-resolve-sound","soundTableDid":"0xFFFFFFFF","sound":4294967295})"},
        {0x0abcdef0, 100, R"({"command":"quenderil-resolve-sound","soundTableDid":"0x0ABCDEF0","sound":100})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_resolve_request(c.table, c.sound), c.expected);
    }
}

TEST(TerminalProtocol, PayloadOfTheFullEnumeration) {
    std::vector<std::string> requests;
    for (const std::uint32_t table : {0x20000001u, 0x200000A8u}) {
        for (std::uint32_t sound = 0; sound <= 204; ++sound) {
            requests.push_back(format_resolve_request(table, sound));
            // The sound number is the only part of a request that varies in length: 75 fixed
            // characters plus one to three digits.
            const std::size_t digits = sound < 10 ? 1 : sound < 100 ? 2 : 3;
            ASSERT_EQ(requests.back().size(), 75 + digits) << requests.back();
        }
    }
    const std::string payload = build_terminal_payload(requests);

    // Per table, 205 requests hold 205 * 75 fixed characters, 505 digits (10 + 180 + 315) and 205
    // line feeds, which is 16085. Two tables give 32170, and the quit line with its line feed adds
    // 19.
    EXPECT_EQ(payload.size(), 32189u);
    EXPECT_TRUE(payload.starts_with(requests.front() + "\n"));
    EXPECT_TRUE(payload.ends_with(requests.back() + "\n" R"({"command":"quit"})" "\n"));
    // 410 requests and the quit line, each ended by one line feed.
    EXPECT_EQ(std::count(payload.begin(), payload.end(), '\n'), 411);
    EXPECT_EQ(payload.find_first_of("\r "), std::string::npos);
}

// The quit line is sent even when there is nothing to ask.
TEST(TerminalProtocol, PayloadOfNoRequestsIsTheQuitLine) {
    EXPECT_EQ(build_terminal_payload({}), "{\"command\":\"quit\"}\n");
}

TEST(TerminalProtocol, SplitsDecodesAndTrimsResponseLines) {
    struct Case {
        std::string_view name;
        std::string_view raw;
        std::vector<std::string> expected;
    };
    // Decoding, splitting and trimming meet here: a no-break space alone makes a blank line, and
    // the cut-off bytes E2 82 before a line feed become one U+FFFD without swallowing the line
    // feed.
    const Case cases[] = {
        {"nothing", "", {}},
        {"last line without a line feed", "a\nb", {"a", "b"}},
        {"CRLF like LF", "a\r\nb\r\n", {"a", "b"}},
        {"blank and white-space-only lines dropped", "\n\n \t\r\n\xC2\xA0\na\n\n", {"a"}},
        {"inner white space kept", "  x  y \t\n", {"x  y"}},
        {"invalid bytes replaced", "\xFF{\"a\":1}\xE2\x82\n", {"\xEF\xBF\xBD{\"a\":1}\xEF\xBF\xBD"}},
        {"lone CR is not a line end", "a\rb\n", {"a\rb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_response_lines(c.raw), c.expected);
    }
}

TEST(TerminalProtocol, SelectsOnlyResolveAnswersInOrder) {
    // Only indexes 1 and 6 qualify. The command must match exactly, so a capital Q or a -v2 suffix
    // is refused, but a blank before the value is accepted. A null wave still counts as an answer,
    // which keeps the later pairing by position intact.
    const std::vector<std::string> lines = {
        "LW.Terminal 1.0 ready",
        R"({"command":"quenderil-resolve-sound","waveDid":"0x0A000262"})",
        R"({"command":"quit","ok":true})",
        R"({"command":"Quenderil-resolve-sound","waveDid":"0x1"})",
        R"({"command":"quenderil-resolve-sound-v2","waveDid":"0x2"})",
        R"({"waveDid":"0x3"})",
        R"({"command": "quenderil-resolve-sound","waveDid":null})",
    };
    const std::vector<std::string_view> answers = select_resolve_answers(lines);

    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], lines[1]);
    EXPECT_EQ(answers[1], lines[6]);
    // Comparing addresses proves that nothing was copied, so the lines must outlive the answers.
    EXPECT_EQ(answers[0].data(), lines[1].data()) << "answers are views of the given lines";
}

TEST(TerminalProtocol, ExtractsQuotedFieldValues) {
    struct Case {
        std::string_view name;
        std::string_view line;
        std::string_view key;
        std::optional<std::string> expected;
    };
    // A value counts only when a quote follows the colon, with nothing but white space between
    // them; null, numbers and objects give no value, while an empty string is a value. The text
    // ends at the next quote even after a backslash, so a\"b yields a and the backslash. The first
    // matching key wins, at whatever depth it stands.
    const Case cases[] = {
        {"plain", R"({"command":"quenderil-resolve-sound","waveDid":"0x0A000001"})", "waveDid", "0x0A000001"},
        {"white space before the value", "{\"waveDid\": \t \"0x0A000001\"}", "waveDid", "0x0A000001"},
        {"unicode white space before the value", "{\"waveDid\":\xC2\xA0\"0x0A000001\"}", "waveDid", "0x0A000001"},
        {"white space before the colon", R"({"waveDid" :"0x0A000001"})", "waveDid", std::nullopt},
        {"bare null", R"({"waveDid":null})", "waveDid", std::nullopt},
        {"bare null after a blank", R"({"waveDid": null})", "waveDid", std::nullopt},
        {"quoted null is text", R"({"waveDid":"null"})", "waveDid", "null"},
        {"unquoted number", R"({"waveDid":167772161})", "waveDid", std::nullopt},
        {"object value", R"({"waveDid":{"x":"y"}})", "waveDid", std::nullopt},
        {"empty value", R"({"waveDid":""})", "waveDid", ""},
        {"key at the end of the line", R"({"waveDid":)", "waveDid", std::nullopt},
        {"escapes are not interpreted", R"({"source":"a\"b"})", "source", "a\\"},
        {"unterminated", R"({"source":"abc)", "source", std::nullopt},
        {"missing key", R"({"command":"quit"})", "waveDid", std::nullopt},
        {"key is case-sensitive", R"({"wavedid":"0x1"})", "waveDid", std::nullopt},
        {"first match wins, nested too", R"({"inner":{"waveDid":"0x1"},"waveDid":"0x2"})", "waveDid", "0x1"},
        {"value text is kept verbatim", R"({"source":" spaced \u00e9 "})", "source", R"( spaced \u00e9 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_string_field(c.line, c.key), c.expected);
    }
}

TEST(TerminalProtocol, ParsesHexIds) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> expected;
    };
    // One 0x or 0X prefix may come first, then one plus sign, then at least one digit, with
    // nothing before or after. The limit is on the value and not on the digit count: seventeen
    // digits with leading zeros still give 0xFFFFFFFF, but 100000000 is one too large and gives no
    // value.
    const Case cases[] = {
        {"0x0A000001", 0x0A000001},
        {"0X0a000001", 0x0A000001},
        {"A000001", 0x0A000001},
        {"+1f", 0x1F},
        {"0x+1f", 0x1F},
        {"000000000FFFFFFFF", 0xFFFFFFFF},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"0", 0},
        {"0x0", 0},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"0x+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"100000000", std::nullopt},
        {"0x1FFFFFFFF", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"x1", std::nullopt},
        {"1g", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals keeps a parsed zero apart from a failed parse.
        EXPECT_EQ(parse_hex_u32(c.text), c.expected);
    }
}

}  // namespace
}  // namespace resolve_sound_parity
