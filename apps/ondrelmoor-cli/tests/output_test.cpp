// What the tool prints: golden texts for people, JSON parsed back for machines, and the exit
// statuses of mistakes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "fixture.hpp"
#include "tool_run.hpp"

namespace ondrelmoor_cli_test {
namespace {

using nlohmann::json;

// Splits on newlines and parses each line as one JSON document, so callers can index records by
// line. A final newline adds no element and empty text gives an empty vector. A blank or non-JSON
// line makes json::parse throw, which fails the calling test.
std::vector<json> json_lines(const std::string& text) {
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

// Formats an id the way the expected texts spell it: 0x1F becomes 0x0000001F. The ten characters
// and their terminator fit the 16-byte buffer for every 32-bit value.
std::string hex(std::uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", id);
    return buffer;
}

// Runs the tool once per golden file on the same small archive. The archive's folder is handed to
// run_tool, and the arguments name the archive simply as fixture.dat.
TEST(ToolOutput, TextOutputsMatchTheirGoldenFiles) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    struct Case {
        const char* golden;
        std::vector<std::string> arguments;
    };
    // The spellings vary on purpose, so that parsing is covered along with layout: ls stands for
    // list, options follow the archive, and 536870913 is 0x20000001 in decimal. The last case
    // mixes hexadecimal in either case, a decimal event and the range 0x57-0x59, which covers 0x58
    // a second time.
    const std::vector<Case> cases = {
        {"info.txt", {"info", "fixture.dat"}},
        {"list_long.txt", {"list", "--long", "fixture.dat"}},
        {"list_type_by_size.txt", {"ls", "fixture.dat", "--type", "0x0a", "--sort", "size"}},
        {"sound_table.txt", {"sound", "fixture.dat", "0x20000001"}},
        {"sound_events.txt", {"sound", "fixture.dat", "536870913", "0x58", "0X1f", "0x100", "5", "0x57-0x59"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const ToolRun run = run_tool(archive.directory(), c.arguments);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.err, "");
        // compare_with_golden returns an empty string on a match. Comparing with "" puts whatever
        // else it returns into the failure output.
        EXPECT_EQ(compare_with_golden(c.golden, run.out), "");
    }
}

// Takes the expected values from the fixture in memory instead of a golden file, so the JSON is
// checked against what was put into the archive.
TEST(ToolOutput, JsonParsesBackToWhatTheWriterWrote) {
    Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const auto& dir = archive.directory();

    const ToolRun info = run_tool(dir, {"info", "--json", "fixture.dat"});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const auto info_lines = json_lines(info.out);
    ASSERT_EQ(info_lines.size(), 1u);
    const json& summary = info_lines[0];
    EXPECT_EQ(summary["path"], "fixture.dat");
    // file_length is the length on disk, while header.file_size is what the archive claims about
    // itself. They agree here, but they are separate values and can differ, as when a header is
    // given a wrong size.
    EXPECT_EQ(summary["file_length"], std::filesystem::file_size(archive.path()));
    EXPECT_EQ(summary["header"]["block_size"], 64);
    EXPECT_EQ(summary["header"]["file_size"], std::filesystem::file_size(archive.path()));
    EXPECT_EQ(summary["header"]["root_offset"], fixture.writer.header().root_offset);
    EXPECT_EQ(summary["header"]["game_version"], 7);
    EXPECT_EQ(summary["header"]["version_string"], "fixture v1");
    EXPECT_EQ(summary["records"], fixture.records.size());
    // Recomputes the summary from the fixture's entries. stored adds up entry.size, the size in
    // the archive, which for a compressed record is not the length of its decoded data.
    std::uint64_t compressed = 0;
    std::uint64_t stored = 0;
    const FixtureRecord* largest = &fixture.records.front();
    for (const FixtureRecord& r : fixture.records) {
        compressed += r.entry.is_compressed() ? 1u : 0u;
        stored += r.entry.size;
        // The strict comparison keeps the earlier record when two sizes are equal, so the expected
        // id is the first one with the largest size.
        if (r.entry.size > largest->entry.size) largest = &r;
    }
    EXPECT_EQ(summary["compressed"], compressed);
    EXPECT_EQ(summary["stored_bytes"], stored);
    EXPECT_EQ(summary["largest"], (json{{"id", hex(largest->entry.id)}, {"size", largest->entry.size}}));
    // Records are counted by the top byte of their id, written as two hexadecimal digits. The
    // counts 3, 1 and 2 add up to the six records of the fixture, so a change to the fixture must
    // be carried over here.
    EXPECT_EQ(summary["types"], (json{{"0x0A", 3}, {"0x0D", 1}, {"0x20", 2}}));
    EXPECT_EQ(summary["nodes"], 1);
    // The single directory node is the root itself, and a tree of just the root has depth 1, not
    // 0.
    EXPECT_EQ(summary["depth"], 1);

    const ToolRun list = run_tool(dir, {"list", "--json", "fixture.dat"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const auto records = json_lines(list.out);
    ASSERT_EQ(records.size(), fixture.records.size());
    // Records are compared by position, so without --sort the list must come out in the order of
    // fixture.records.
    for (std::size_t k = 0; k < records.size(); ++k) {
        const auto& e = fixture.records[k].entry;
        // Whole objects are compared, so a missing, renamed or additional field fails as well as a
        // wrong value. The kind follows from the top byte: 0x20000001 >> 24 is 0x20, a sound
        // table.
        EXPECT_EQ(records[k], (json{{"id", hex(e.id)}, {"offset", e.offset}, {"size", e.size},
                                    {"compressed", e.is_compressed()}, {"bit_flags", e.bit_flags},
                                    {"timestamp", e.timestamp}, {"version", e.version},
                                    {"kind", (e.id >> 24) == 0x20 ? "sound_table" : "unknown"}}));
    }
    // The type is given in decimal here: 32 selects the same records as 0x20. Sorting by size puts
    // 0x20000002 ahead of 0x20000001, the reverse of id order, so an ignored --sort would show.
    const ToolRun tables = run_tool(dir, {"list", "--json", "--type", "32", "--sort", "size", "fixture.dat"});
    const auto table_lines = json_lines(tables.out);
    ASSERT_EQ(table_lines.size(), 2u);
    EXPECT_EQ(table_lines[0]["id"], "0x20000002") << "the smaller table first";

    const ToolRun sound = run_tool(dir, {"sound", "--json", "fixture.dat", "0x20000001"});
    ASSERT_EQ(sound.exit_code, 0) << sound.err;
    const auto table = json_lines(sound.out);
    // A fatal check, because the lines below index the first element, which must exist.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["id"], "0x20000001");
    // The sizes must match before the loop, which advances the iterator over the declared sounds
    // once per JSON event and would otherwise run past the end of the map.
    ASSERT_EQ(table[0]["sounds"].size(), fixture.table.sounds.size());
    auto declared = fixture.table.sounds.begin();  // a std::map: ascending, as the output must be
    for (const json& event : table[0]["sounds"]) {
        SCOPED_TRACE(declared->first);
        EXPECT_EQ(event["event"], hex(declared->first));
        ASSERT_EQ(event["entries"].size(), declared->second.size());
        for (std::size_t k = 0; k < declared->second.size(); ++k) {
            EXPECT_EQ(event["entries"][k]["wave"], hex(declared->second[k]));
            // The expected priorities rise by a half with the position of the entry: 1.0, 1.5, 2.0
            // and so on. These values are exact in binary, so plain equality works without a
            // tolerance.
            EXPECT_EQ(event["entries"][k]["priority"], 1.0 + 0.5 * static_cast<double>(k));
        }
        // The expected value is derived from the event id, so each event has its own and a mix-up
        // between events is noticed. For event 0x58 it is 0x5A5A5A5A ^ 0x58 = 0x5A5A5A02.
        EXPECT_EQ(event["unknown"], static_cast<std::int32_t>(declared->first ^ 0x5A5A5A5Au));
        ++declared;
    }
    EXPECT_EQ(table[0]["hashes"], json::parse(R"([{"key":"0x000000AA","values":[1,2,3]},{"key":"0x000000BB","values":[4,5,6]}])"));

    // With event ids after the table, the output is one line per event instead of one object for
    // the table. The ids are not ascending, which shows that the answers keep the order of the
    // request. An event without a wave still gets its line, with null.
    const ToolRun events = run_tool(dir, {"sound", "--json", "fixture.dat", "0x20000001", "0x58", "0x1F", "0x46"});
    EXPECT_EQ(json_lines(events.out),
              (std::vector<json>{{{"event", "0x00000058"}, {"wave", "0x0A000262"}},
                                 {{"event", "0x0000001F"}, {"wave", nullptr}},
                                 {{"event", "0x00000046"}, {"wave", nullptr}}}));
}

// Status 2 is for a command line that cannot be carried out as written. Trouble with the archive
// or its records ends with 1 instead, so a script can tell the two apart.
TEST(ToolOutput, MistakesOnTheCommandLineExitWithTwo) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    // Covers a missing command, an unknown one, missing and surplus arguments, and values just out
    // of range: type 0x100 is one above a byte, 0x100000000 is one above 32 bits, and --jobs
    // starts at 1. The id -5 begins with a dash, so it could also be taken for an option; either
    // way the status must be 2.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unpack", "fixture.dat"},
        {"list"},
        {"list", "fixture.dat", "--bogus"},
        {"list", "fixture.dat", "--sort", "name"},
        {"list", "fixture.dat", "--type", "0x100"},
        {"cat", "fixture.dat"},
        {"cat", "fixture.dat", "0xZZ"},
        {"cat", "fixture.dat", "-5"},
        {"cat", "fixture.dat", "0x100000000"},
        {"extract", "fixture.dat", "0x0A000002-0x0A000001"},
        {"extract", "fixture.dat", "--jobs", "0"},
        {"check", "fixture.dat", "--jobs", "abc"},
        {"extract", "fixture.dat", "--ids-from", "no-such-list.txt"},
        {"check", "fixture.dat", "extra"},
        {"sound", "fixture.dat"},
        {"sound", "fixture.dat", "0x20000001", "ShieldUp"},
    };
    for (const auto& arguments : cases) {
        std::string command;
        for (const auto& a : arguments) command += a + " ";
        SCOPED_TRACE(command);
        const ToolRun run = run_tool(archive.directory(), arguments);
        EXPECT_EQ(run.exit_code, 2);
        // Standard output stays empty on a mistake, so a program reading it through a pipe never
        // takes an error text for data.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("ondrelmoor-dat: ")) << run.err;
        // Exactly one newline means exactly one line of message, with no usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // An id list that does not parse names the line.
    const ToolRun listed = run_tool(archive.directory(), {"extract", "fixture.dat", "--ids-from", "-"}, "0x0A000001\n\nnope\n");
    EXPECT_EQ(listed.exit_code, 2);
    EXPECT_EQ(listed.err,
              "ondrelmoor-dat: standard input:3: not an id or range: 'nope' (ids are hexadecimal with 0x or decimal; "
              "a range is FIRST-LAST)\n");

    // What is wrong is said on one line, and text from the user is quoted with its control
    // characters escaped: an id file must not be able to retitle the terminal.
    struct Said {
        std::vector<std::string> arguments;
        // Given to the tool as standard input; it matters to the cases that pass - to --ids-from.
        std::string input;
        // The text without the program's prefix and the final newline, which the loop adds.
        std::string message;
    };
    const std::vector<Said> said = {
        {{"cat", "fixture.dat", "0x100000000"}, "", "not an id: '0x100000000' (ids are 32-bit: at most 0xFFFFFFFF)"},
        {{"cat", "fixture.dat", "4294967296"}, "", "not an id: '4294967296' (ids are 32-bit: at most 0xFFFFFFFF)"},
        {{"extract", "fixture.dat", "0x1-0x100000000"}, "",
         "not an id or range: '0x1-0x100000000' (ids are 32-bit: at most 0xFFFFFFFF)"},
        {{"extract", "fixture.dat", "0x0A000002-0x0A000001"}, "",
         "reversed range: '0x0A000002-0x0A000001' (its first id is above its last)"},
        {{"extract", "fixture.dat", "--jobs", "abc"}, "", "--jobs takes a number of threads from 1 to 256, not 'abc'"},
        {{"check", "fixture.dat", "-j", "257"}, "", "--jobs takes a number of threads from 1 to 256, not '257'"},
        {{"list", "fixture.dat", "--type", "0x100"}, "", "not a type: '0x100' (a type is 0x00 to 0xFF, or 0 to 255)"},
        {{"cat", "fixture.dat", "\x1b]0;owned\x07'\\"}, "",
         "not an id: '\\u{1b}]0;owned\\u{7}\\'\\\\' (ids are hexadecimal with 0x, or decimal)"},
        {{"sound", "fixture.dat", "0x20000001", "--ids-from", "-"}, "0x58\n\x1b]0;owned\x07\n",
         "standard input:2: not an id or range: '\\u{1b}]0;owned\\u{7}' (ids are hexadecimal with 0x or decimal; a range "
         "is FIRST-LAST)"},
        {{"extract", "fixture.dat", "--ids-from", "-"}, "0x0A000001\n" + std::string(300, '1') + "\n",
         "standard input: line 2 is too long (an id or range is at most 256 bytes)"},
        {{"\x1b[2Jlist", "fixture.dat"}, "", "unknown command '\\u{1b}[2Jlist' (see --help)"},
#ifndef _WIN32
        {{"extract", "fixture.dat", "--ids-from", "no-such-list.txt"}, "",
         "cannot read the id list 'no-such-list.txt': No such file or directory"},
        {{"extract", "fixture.dat", "--ids-from", "/dev/zero"}, "",
         "/dev/zero: line 1 is too long (an id or range is at most 256 bytes)"},
#endif
    };
    for (const Said& c : said) {
        SCOPED_TRACE(c.message);
        const ToolRun run = run_tool(archive.directory(), c.arguments, c.input);
        EXPECT_EQ(run.exit_code, 2);
        // The whole of standard error is compared, so an unescaped control byte or a second line
        // fails the test.
        EXPECT_EQ(run.err, "ondrelmoor-dat: " + c.message + "\n");
    }

    const ToolRun version = run_tool(archive.directory(), {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // ONDRELMOOR_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "ondrelmoor-dat " ONDRELMOOR_VERSION "\n");
    for (const char* command : {"info", "list", "cat", "extract", "check", "sound"}) {
        // The command's required arguments are left out: --help has to be answered before they are
        // checked, with status 0 and the text on standard output.
        const ToolRun help = run_tool(archive.directory(), {command, "--help"});
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_NE(help.out.find("Usage: ondrelmoor-dat " + std::string(command)), std::string::npos) << help.out;
    }
}

TEST(ToolOutput, CountsAndTextsReadAsSentences) {
    Fixture fixture = small_fixture();
    const std::string_view version = "say \"hi\" \\o/";
    // A reference is needed here: a copy would leave the header as it was. The edit must also come
    // before bytes() builds the image below.
    auto& text = fixture.writer.header().version_string;
    // The copy brings no terminator with it, so the zeros left behind the 12 characters are what
    // ends the text.
    std::fill(text.begin(), text.end(), 0);
    std::copy(version.begin(), version.end(), text.begin());
    const ArchiveFile archive(fixture.writer.bytes());
    const ToolRun info = run_tool(archive.directory(), {"info", "fixture.dat"});
    // The version is printed in quotes, so each quote and backslash inside it gets a backslash in
    // front. The newline in the pattern shows that the text ends there, without the zero padding.
    EXPECT_NE(info.out.find("\"say \\\"hi\\\" \\\\o/\"\n"), std::string::npos) << info.out;

    const ToolRun one = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", "out", "0x0D000010"});
    EXPECT_EQ(one.exit_code, 0) << one.err;
    // A single record is "1 record", not "1 records".
    EXPECT_EQ(one.err, "extracted 1 record (5 bytes) to out, 0 failed\n");
    const ToolRun table = run_tool(archive.directory(), {"sound", "fixture.dat", "0x20000002"});
    // Singular and plural are chosen separately for each count within one line.
    EXPECT_TRUE(table.out.starts_with("sound table 0x20000002: 1 event, 2 hash records, ")) << table.out;
}

// Options are POSIX-style everywhere: on Windows /data/x.dat is a path from the drive's root,
// which CLI11 would otherwise take for an option ("ARCHIVE is required"). (Wine reads such a path
// as a Unix one, so the portable check is that it reaches the file system.)
TEST(ToolOutput, AnArgumentStartingWithASlashIsAPath) {
    const ArchiveFile archive(small_fixture().writer.bytes());
    // Status 1 and a message from opening the file show that the argument was accepted as a path.
    // Taken for an option, it would have been a command-line mistake with status 2.
    const ToolRun absent = run_tool(archive.directory(), {"info", "/no-such-folder/x.dat"});
    EXPECT_EQ(absent.exit_code, 1);
    EXPECT_TRUE(absent.err.starts_with("ondrelmoor-dat: /no-such-folder/x.dat: cannot open: ")) << absent.err;
    // The same holds for ids: /x must reach the id parser and be refused there, in the parser's
    // own words.
    const ToolRun not_an_id = run_tool(archive.directory(), {"cat", "fixture.dat", "/x"});
    EXPECT_EQ(not_an_id.err, "ondrelmoor-dat: not an id: '/x' (ids are hexadecimal with 0x, or decimal)\n");
#ifndef _WIN32
    const ToolRun run = run_tool(archive.directory(), {"info", archive.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
#endif
}

TEST(ToolOutput, FilesThatAreNotArchivesSayWhyAndExitWithOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    ondrelmoor_dat::testing::ArchiveWriter far_root(64);
    // 0x00100000 is 1048576, far beyond the 1024 bytes this writer produces, so the header can be
    // read but the directory it points to cannot.
    far_root.header().root_offset = 0x00100000;
    const std::vector<Case> cases = {
        {"too short for a header", std::vector<std::uint8_t>(100, 0xAB),
         "ondrelmoor-dat: fixture.dat: not an archive, or a damaged one: unexpected end of file while reading field "
         "'magic' of the header; the file has 100 bytes, and an archive's header alone ends at byte 400\n"},
        {"directory past the end", far_root.bytes(),
         "ondrelmoor-dat: fixture.dat: not an archive, or a damaged one: unexpected end of file in a block chain (the "
         "file is truncated or damaged); its header gives block size 64 and the directory root at offset 0x00100000, in "
         "a file of 1024 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveFile archive(c.bytes);
        // The three commands must give the same text, so the reason for a refused archive may not
        // depend on which one was asked.
        for (const char* command : {"info", "list", "check"}) {
            const ToolRun run = run_tool(archive.directory(), {command, "fixture.dat"});
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, c.expected);
        }
    }
    // Made for its folder, which the missing, non-file and empty-file cases below share; the
    // archive itself has no bytes.
    const ArchiveFile nearby(std::vector<std::uint8_t>{});
    const ToolRun missing = run_tool(nearby.directory(), {"info", "missing.dat"});
    EXPECT_EQ(missing.exit_code, 1);
#ifdef _WIN32
    const std::string not_there = ondrelmoor_dat::IoError::from_windows_error(2).message();  // the system's words
    // The expected text is the system's message less its last character, so the tool has to print
    // it without that character.
    EXPECT_EQ(missing.err, "ondrelmoor-dat: missing.dat: cannot open: " + not_there.substr(0, not_there.size() - 1) + "\n");
#else
    EXPECT_EQ(missing.err, "ondrelmoor-dat: missing.dat: cannot open: No such file or directory\n");
#endif
    // Things that are not files are not looked into: a device would read as an empty archive, and
    // a FIFO with no writer would block.
    std::filesystem::create_directory(nearby.directory() / "folder.dat");
    std::vector<std::pair<std::string, std::string>> not_files = {{"folder.dat", "is a directory"}};
#ifndef _WIN32
    // Fatal on failure, because without the FIFO the case below would test a missing file instead.
    ASSERT_EQ(::mkfifo((nearby.directory() / "fifo.dat").c_str(), 0600), 0);
    not_files.insert(not_files.end(), {{"/dev/zero", "is not a regular file"}, {"fifo.dat", "is not a regular file"}});
#endif
    for (const auto& [name, message] : not_files) {
        for (const char* command : {"info", "check"}) {
            const ToolRun run = run_tool(nearby.directory(), {command, name});
            EXPECT_EQ(run.exit_code, 1) << name;
            EXPECT_EQ(run.err, "ondrelmoor-dat: " + name + ": " + message + "\n");
        }
    }
    // A fixture.dat made from no bytes has no header to read. That is trouble with the file, so
    // cat ends with 1 although its arguments are well formed.
    const ToolRun absent = run_tool(nearby.directory(), {"cat", "fixture.dat", "0x0A000001"});
    EXPECT_EQ(absent.exit_code, 1);

    const ArchiveFile archive(small_fixture().writer.bytes());
    // The record exists but holds five bytes, so reading it as a table runs out of data. The
    // message gives that reason instead of only naming the type.
    const ToolRun not_a_table = run_tool(archive.directory(), {"sound", "fixture.dat", "0x0D000010"});
    EXPECT_EQ(not_a_table.exit_code, 1);
    EXPECT_EQ(not_a_table.err,
              "ondrelmoor-dat: fixture.dat: record 0x0D000010 is not a sound table: unexpected end of file\n");
    // An absent table is reported as absent, in the same words cat uses for a missing record, and
    // the event id after it changes nothing.
    const ToolRun no_table = run_tool(archive.directory(), {"sound", "fixture.dat", "0x200000FF", "1"});
    EXPECT_EQ(no_table.exit_code, 1);
    EXPECT_EQ(no_table.err, "ondrelmoor-dat: fixture.dat: record 0x200000FF is not in the archive\n");
}

}  // namespace
}  // namespace ondrelmoor_cli_test
