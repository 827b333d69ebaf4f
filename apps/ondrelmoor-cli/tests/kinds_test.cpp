// Record kinds as the tool shows them: the kind column of list, and extract's names by kind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "fixture.hpp"
#include "tool_run.hpp"

namespace ondrelmoor_cli_test {
namespace {

namespace fs = std::filesystem;
using ondrelmoor_dat::testing::ArchiveWriter;

// Checks that the tool names a record's kind the same way in list --json, list --long and extract
// --name-by-kind. kind_cases gives each record's bytes with the kind and file name expected for
// them; the test writes them all into one archive, runs the three commands and then compares case
// by case. Some cases come close to a kind without being one, so that a loose match on the first
// bytes or on the type alone is caught.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A bitmap's file header and the size of its info header (40), which "BM" text lacks.
std::vector<std::uint8_t> bitmap() {
    std::vector<std::uint8_t> bytes(64, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    bytes[14] = 0x28;
    return bytes;
}

struct KindCase {
    std::uint32_t id;
    std::vector<std::uint8_t> data;
    // Compressed cases have the same expectations as plain ones, so the kind must come from the
    // decoded bytes.
    bool compressed;
    const char* kind;
    const char* file;  // under the type's folder, as extract --name-by-kind names it
};

std::vector<KindCase> kind_cases() {
    // Used under two ids: as 0x20000001 it is a sound table, as 0x0D000001 the same bytes are
    // unknown, since the type has to fit as well.
    const std::vector<std::uint8_t> table = ondrelmoor_dat::testing::encode_sound_table(small_fixture().table);
    return {
        {0x0A000001, bytes_of(std::string_view("RIFF\x24\0\0\0WAVEfmt ", 16)), false, "wav", "0x0A000001.wav"},
        {0x0A000002, bytes_of(std::string(300, 'x').insert(0, std::string_view("RIFF\0\0\0\0WAVE", 12))), true,
         "wav", "0x0A000002.wav"},
        {0x0A000003, bytes_of("RIFF\0\0\0\0AVI LIST"), false, "unknown", "0x0A000003.bin"},
        {0x0A000004, bytes_of("OggS\0\x02"), false, "ogg", "0x0A000004.ogg"},
        {0x06000001, bytes_of("DDS |\0\0\0"), false, "dds", "0x06000001.dds"},
        {0x06000002, bytes_of("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), false, "png", "0x06000002.png"},
        {0x06000003, bytes_of("\xFF\xD8\xFF\xE0\0\x10JFIF"), false, "jpeg", "0x06000003.jpg"},
        {0x06000004, bitmap(), true, "bmp", "0x06000004.bmp"},
        {0x06000005, bytes_of("BMW owners' notes, nothing more"), false, "unknown", "0x06000005.bin"},
        {0x06000006, {}, false, "unknown", "0x06000006.bin"},
        {0x20000001, table, true, "sound_table", "0x20000001.sound_table"},
        {0x20000002, bytes_of("\x01"), false, "unknown", "0x20000002.bin"},  // too short to parse
        {0x0D000001, table, false, "unknown", "0x0D000001.bin"},              // a table's bytes, not its type
    };
}

std::string text_of(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ToolKinds, ListShowsAndExtractNamesEachRecordsKind) {
    const std::vector<KindCase> cases = kind_cases();
    ArchiveWriter writer(64);
    std::vector<ondrelmoor_dat::DatFileEntry> entries;
    for (const KindCase& c : cases) entries.push_back(writer.add_record(c.id, c.data, c.compressed));
    // The cases are not in id order (0x0D000001 comes last), so the entries are sorted before the
    // directory is written.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
    writer.add_directory(entries);
    const ArchiveFile archive(writer.bytes());
    const fs::path& dir = archive.directory();

    const ToolRun list = run_tool(dir, {"list", "--json", "fixture.dat"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    std::map<std::string, std::string> listed;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        const auto object = nlohmann::json::parse(line);
        // A line lacking either field makes the conversion to a string throw, which fails the
        // test.
        listed[object["id"]] = object["kind"];
    }
    const ToolRun long_list = run_tool(dir, {"list", "--long", "fixture.dat"});
    ASSERT_EQ(long_list.exit_code, 0) << long_list.err;
    std::map<std::string, std::string> long_listed;  // id -> the line's last word
    std::istringstream long_lines(long_list.out);
    for (std::string line; std::getline(long_lines, line);) {
        // An id such as 0x0A000001 is ten characters long; the kind is whatever follows the last
        // space.
        long_listed[line.substr(0, 10)] = line.substr(line.rfind(' ') + 1);
    }

    const ToolRun extract = run_tool(dir, {"extract", "--name-by-kind", "-C", "out", "fixture.dat"});
    ASSERT_EQ(extract.exit_code, 0) << extract.err;
    for (const KindCase& c : cases) {
        const std::string id = ondrelmoor_dat::hex_id(c.id);
        SCOPED_TRACE(id);
        // An id the tool left out gives an empty string here, which matches no kind and so fails.
        EXPECT_EQ(listed[id], c.kind);
        EXPECT_EQ(long_listed[id], c.kind);
        const fs::path file = dir / "out" / ondrelmoor_dat::hex_type(ondrelmoor_dat::type_of(c.id)) / c.file;
        // Must come before the comparison: record 0x06000006 is empty, and a missing file would
        // read the same.
        ASSERT_TRUE(fs::exists(file));
        // Compares with the data before compression, so extract must have decoded the compressed
        // records.
        EXPECT_EQ(text_of(file), std::string(c.data.begin(), c.data.end()));
    }
}

}  // namespace
}  // namespace ondrelmoor_cli_test
