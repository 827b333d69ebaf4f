// diff: what changed between two archives, in id order, and its exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "fixture.hpp"
#include "tool_run.hpp"

namespace ondrelmoor_cli_test {
namespace {

using ondrelmoor_dat::DatFileEntry;
using ondrelmoor_dat::testing::ArchiveWriter;

// Runs the tool's diff on small archives built in the test and checks its text, its JSON lines and
// its exit status: 0 for no difference, 1 for differences, 2 for trouble. archive_of turns a list
// of records into an archive image, ArchiveFile puts the image on disk, and run_tool gives back
// the output to compare. The expected lines and counts follow from old_records and new_records, so
// a change to either list must be carried into them.
struct Stored {
    std::uint32_t id;
    std::string data;
    bool compressed = false;
};

// An archive of these records; `damage` breaks the chain of the record with that id.
std::vector<std::uint8_t> archive_of(const std::vector<Stored>& records, std::uint32_t damage = 0,
                                     std::uint32_t block_size = 64) {
    ArchiveWriter writer(block_size);
    std::vector<DatFileEntry> entries;
    for (const Stored& r : records) {
        const std::vector<std::uint8_t> bytes(r.data.begin(), r.data.end());
        // Record bytes are laid down in list order, so new_records, listed from the highest id to
        // the lowest, gets a different layout from old_records.
        entries.push_back(writer.add_record(r.id, bytes, r.compressed));
        // Overwrites the word at the start of the record's first block, ahead of its payload, so
        // the data itself stays intact. The default damage of 0 matches no record in these lists.
        if (r.id == damage) writer.patch_u32(entries.back().offset, 0x00FFFFC0);
    }
    // The directory goes in sorted by id, whatever order the records were added in.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
    writer.add_directory(entries);
    return writer.bytes();
}

// 407 bytes in long runs: more than one 64-byte block when stored plain, and much smaller when
// compressed.
const std::string long_text = std::string(200, 'a') + std::string(200, 'b') + "the end";

const std::vector<Stored> old_records{
    {0x0A000001, "same"},
    {0x0A000002, long_text, true},                // same, compressed
    {0x0A000003, "size kept, bytes not"},
    {0x0A000004, "grows"},
    {0x0A000005, "goes away"},
    {0x0A000006, long_text, true},                // stored plain in the new one: decoded the same
    {0x20000001, ""},
};
// Against old_records, 0x0A000000 is added and 0x0A000005 removed; records 3, 4 and 6 change;
// records 1, 2 and 0x20000001 stay as they were. That gives the 1, 1, 3 and 3 of the summary.
const std::vector<Stored> new_records{
    {0x20000001, ""},
    {0x0A000006, long_text, false},
    {0x0A000004, "grows longer"},
    {0x0A000003, "size kept, bytes NOT"},
    {0x0A000002, long_text, true},
    {0x0A000001, "same"},
    {0x0A000000, "new"},
};

std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    // parse throws on a line that is not JSON, which fails the calling test.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

TEST(ToolDiff, SaysWhatWasAddedRemovedAndChangedInIdOrder) {
    const ArchiveFile old_archive(archive_of(old_records));
    const ArchiveFile new_archive(archive_of(new_records));
    const std::string old_path = old_archive.path().string(), new_path = new_archive.path().string();

    const ToolRun run = run_tool(old_archive.directory(), {"diff", old_path, new_path});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // Unchanged records get no line of their own and show only in the summary count.
    EXPECT_EQ(run.out,
              "+ 0x0A000000\n"
              "~ 0x0A000003 stored and decoded bytes differ\n"
              "~ 0x0A000004 stored and decoded bytes differ\n"
              "- 0x0A000005\n"
              "~ 0x0A000006 stored bytes differ, decoded bytes the same\n"
              "1 added, 1 removed, 3 changed, 3 unchanged\n");
    EXPECT_EQ(run.err, "");

    const ToolRun json = run_tool(old_archive.directory(), {"diff", "--json", old_path, new_path});
    EXPECT_EQ(json.exit_code, 1) << json.err;
    const auto lines = json_lines(json.out);
    // Five records that differ plus the summary. This has to be an ASSERT, since the checks below
    // index up to lines[5].
    ASSERT_EQ(lines.size(), 6u);
    // An added record has no counterpart to compare with, so both differs fields are false.
    EXPECT_EQ(lines[0], (nlohmann::json{{"id", "0x0A000000"}, {"change", "added"}, {"stored_differs", false},
                                        {"decoded_differs", false}}));
    EXPECT_EQ(lines[4], (nlohmann::json{{"id", "0x0A000006"}, {"change", "changed"}, {"stored_differs", true},
                                        {"decoded_differs", false}}));
    EXPECT_EQ(lines[5], (nlohmann::json{{"added", 1}, {"removed", 1}, {"changed", 3}, {"unchanged", 3}}));

    const ToolRun same = run_tool(old_archive.directory(), {"diff", old_path, old_path});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, "0 added, 0 removed, 0 changed, 7 unchanged\n");

    // The same records in blocks of another size: their bytes are cut into other pieces.
    const ArchiveFile rewritten(archive_of(old_records, 0, 100));
    // The ids and contents are those of old_records, so the block size alone must not count as a
    // change.
    const ToolRun cut_otherwise = run_tool(old_archive.directory(), {"diff", old_path, rewritten.path().string()});
    EXPECT_EQ(cut_otherwise.exit_code, 0) << cut_otherwise.err;
    EXPECT_EQ(cut_otherwise.out, "0 added, 0 removed, 0 changed, 7 unchanged\n");
}

TEST(ToolDiff, TroubleExitsWithTwo) {
    const ArchiveFile good(archive_of(old_records));
    // Differs from the good archive only in the first word of one record's chain.
    const ArchiveFile damaged(archive_of(old_records, 0x0A000002));
    const auto& dir = good.directory();
    const std::string good_path = good.path().string(), damaged_path = damaged.path().string();

    const ToolRun missing = run_tool(dir, {"diff", good_path, "no-such.dat"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("no-such.dat"), std::string::npos) << missing.err;
    // A missing archive stops the run before even a summary is printed.
    EXPECT_EQ(missing.out, "");

    const ToolRun one_argument = run_tool(dir, {"diff", good_path});
    EXPECT_EQ(one_argument.exit_code, 2);

    // The damaged record is told and left out of the counts; the others are still compared.
    const ToolRun run = run_tool(dir, {"diff", good_path, damaged_path});
    // Trouble decides the exit status even though no difference was found among the records that
    // could be read.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("record 0x0A000002: cannot read its chain"), std::string::npos) << run.err;
    // Six is the seven records less the damaged one, which counts neither as changed nor as
    // removed.
    EXPECT_EQ(run.out, "0 added, 0 removed, 0 changed, 6 unchanged\n");
}

}  // namespace
}  // namespace ondrelmoor_cli_test
