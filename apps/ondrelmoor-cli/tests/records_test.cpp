// What the tool does with records: the bytes cat and extract give, the files extract leaves,
// and the damage check reports.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "fixture.hpp"
#include "tool_run.hpp"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn below, so
// that the tool inherits this process's environment.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ondrelmoor_cli_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Converts captured output to the type records are kept in. Bytes above 0x7F come through
// unchanged even where char is signed: -1 becomes 0xFF.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Reads in binary mode, so no line ending is translated. A file that cannot be opened gives an
// empty vector, just like an empty file, so a caller that expects an empty record must check
// separately that the file exists.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return bytes_of(all.str());
}

// Eight uppercase digits after 0x, the spelling the tool uses in messages, JSON and file names.
std::string hex(std::uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", id);
    return buffer;
}

// Builds the path extract is expected to write: a folder for the top byte, then the full id. For
// 0x0A000002 under out this is out/0x0A/0x0A000002.bin.
fs::path file_of(const fs::path& dir, std::uint32_t id) {
    char type[8];
    std::snprintf(type, sizeof type, "0x%02X", id >> 24);
    return dir / type / (hex(id) + ".bin");
}

// Every file under `dir`, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        // Folders are left out, so an empty type folder would not show up in these lists. Any
        // stray file does, which is how leftover temporary files are found.
        if (item.is_regular_file()) names.push_back(fs::relative(item.path(), dir).string());
    }
    // Directory iteration has no defined order, so the names are sorted before callers compare
    // them with an expected list.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks the tool against two references, the data the fixture was built from and the library's
// own reading of the same file.
TEST(ToolRecords, CatAndExtractGiveTheBytesOfGetFile) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    auto library = ondrelmoor_dat::DatDatabase::open(archive.path());
    ASSERT_TRUE(library) << library.error().debug();

    for (const FixtureRecord& record : fixture.records) {
        SCOPED_TRACE(hex(record.entry.id));
        // Settles first that the library returns the original data, so that a mismatch further
        // down points to the tool.
        ASSERT_EQ(library->get_file(record.entry.id).value(), record.data);
        const ToolRun cat = run_tool(archive.directory(), {"cat", "fixture.dat", hex(record.entry.id)});
        EXPECT_EQ(cat.exit_code, 0) << cat.err;
        EXPECT_EQ(bytes_of(cat.out), record.data);
        // With --stored the bytes come out as they lie in the archive, without decoding. The
        // reference is therefore a raw read of entry.size bytes from the record's chain, not
        // record.data.
        const ToolRun stored = run_tool(archive.directory(), {"cat", "--stored", "fixture.dat", hex(record.entry.id)});
        EXPECT_EQ(bytes_of(stored.out), library->read_file_data(record.entry.offset, record.entry.size).value());
    }
    const ToolRun missing = run_tool(archive.directory(), {"cat", "fixture.dat", "0x0A0000FF"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "ondrelmoor-dat: fixture.dat: record 0x0A0000FF is not in the archive\n");

    // One thread and several must give the same files and the same totals. Each run has its own
    // folder, because extract refuses to replace what an earlier run wrote.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const std::string out = std::string("out-") + jobs;
        const ToolRun run = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", out, "--jobs", jobs});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::size_t bytes = 0;
        std::vector<std::string> expected_files;
        for (const FixtureRecord& record : fixture.records) {
            const fs::path file = file_of(archive.directory() / out, record.entry.id);
            EXPECT_EQ(file_bytes(file), record.data) << file;  // the empty record too, as an empty file
            expected_files.push_back(fs::relative(file, archive.directory() / out).string());
            // The summary counts decoded bytes, so the sizes of the data are added up here, not
            // entry.size.
            bytes += record.data.size();
        }
        std::sort(expected_files.begin(), expected_files.end());
        // Comparing the whole list also proves that the file of the empty record exists, which
        // file_bytes alone cannot tell from a missing one.
        EXPECT_EQ(files_under(archive.directory() / out), expected_files) << "nothing else, no temporary file";
        EXPECT_EQ(run.err, "extracted 6 records (" + std::to_string(bytes) + " bytes) to " + out + ", 0 failed\n");
    }
}

// Paths are UTF-8 arguments on every system; on Windows the tool reads its UTF-16 command line,
// so a name the ANSI code page cannot spell opens, extracts into and is named in messages.
TEST(ToolRecords, PathsThatAreNotAsciiWork) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const std::string name = "\xC3\xA4rchiv \xE6\x96\x87\xE4\xBB\xB6.dat";  // "ärchiv 文件.dat"
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
    // follows, and the b and e of "ber" would be read as part of \xBC.
    const std::string out = "\xC3\xBC" "ber \xCE\xBB";                          // "über λ"
    // The test makes its own paths from u8 literals, which std::filesystem converts to the
    // system's encoding. A path made from the plain string would be read in the ANSI code page on
    // Windows and name another file.
    fs::copy_file(archive.path(), archive.directory() / fs::path(u8"\u00e4rchiv \u6587\u4ef6.dat"));

    const ToolRun list = run_tool(archive.directory(), {"list", name});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find(hex(fixture.records.front().entry.id)), std::string::npos) << list.out;

    const ToolRun run = run_tool(archive.directory(), {"extract", name, "-C", out});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const FixtureRecord& record : fixture.records) {
        EXPECT_EQ(file_bytes(file_of(archive.directory() / fs::path(u8"\u00fcber \u03bb"), record.entry.id)),
                  record.data);
    }
    // The message must show the folder in the same UTF-8 bytes as the argument, whatever form the
    // system calls needed.
    EXPECT_TRUE(run.err.ends_with(" to " + out + ", 0 failed\n")) << run.err;

    const std::string missing_name = "n\xC3\xB6 such.dat";
    const ToolRun missing = run_tool(archive.directory(), {"info", missing_name});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_TRUE(missing.err.starts_with("ondrelmoor-dat: " + missing_name + ": ")) << missing.err;
}

TEST(ToolRecords, ExtractTakesIdsRangesTypesAndLists) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    {
        // The inner scope closes the stream, so the list is on disk before the tool reads it.
        std::ofstream list(archive.directory() / "ids.txt");
        // The list holds what hand-made files contain: leading spaces, a blank line and a CRLF
        // ending. None of them may change the ids that are read.
        list << "  0x0A000002\n\n0x20000000-0x2FFFFFFF\r\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        // Must be in ascending order: the paths built from it are compared with the sorted result
        // of files_under and are not sorted themselves.
        std::vector<std::uint32_t> expected;
        int exit_code;
    };
    // Ids, ranges and lists add up, while --type narrows the result: in "ids of a type" the three
    // arguments name records of types 0x0A, 0x20 and 0x0D, and --type 10, which is 0x0A, leaves
    // one. A range takes whatever the archive has inside it, so the absent 0x0A000000 is no
    // failure, but an absent id named by itself is one. 218103824 is 0x0D000010 in decimal.
    const std::vector<Case> cases = {
        {"ids", {"0x0A000003", "218103824"}, "", {0x0A000003, 0x0D000010}, 0},
        {"a range", {"0x0A000000-0x0A000002"}, "", {0x0A000001, 0x0A000002}, 0},
        {"a type", {"--type", "0x20"}, "", {0x20000001, 0x20000002}, 0},
        {"ids of a type", {"--type", "10", "0x0A000001", "0x20000001", "0x0D000000-0x0DFFFFFF"}, "", {0x0A000001}, 0},
        {"a list file", {"--ids-from", "ids.txt"}, "", {0x0A000002, 0x20000001, 0x20000002}, 0},
        {"a list on stdin", {"0x0D000010", "--ids-from", "-"}, "0x0A000001\n", {0x0A000001, 0x0D000010}, 0},
        {"an id the archive lacks", {"0x0A000001", "0x0A000099"}, "", {0x0A000001}, 1},
    };
    int run_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that files_under sees the output of that case alone.
        const std::string out = "out" + std::to_string(run_number++);
        std::vector<std::string> arguments = {"extract", "fixture.dat", "-C", out, "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = run_tool(archive.directory(), arguments, c.input);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        std::vector<std::string> expected_files;
        for (const std::uint32_t id : c.expected) {
            expected_files.push_back(fs::relative(file_of(archive.directory() / out, id), archive.directory() / out).string());
        }
        EXPECT_EQ(files_under(archive.directory() / out), expected_files);
        std::istringstream lines(run.out);
        std::string last;
        // The summary is the last line; a line about a record that failed comes before it.
        for (std::string line; std::getline(lines, line);) last = line;
        const json summary = json::parse(last);
        EXPECT_EQ(summary["extracted"], c.expected.size());
        // Status and count agree because the one failing case asks for a single absent id.
        EXPECT_EQ(summary["failed"], c.exit_code == 0 ? 0 : 1);
        EXPECT_EQ(summary["dir"], out);
    }
}

TEST(ToolRecords, ExtractNeverReplacesAFileUnlessForced) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const fs::path taken = file_of(archive.directory() / "out", 0x0A000002);
    fs::create_directories(taken.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool starts.
    std::ofstream(taken) << "mine";

    // One name already taken costs one record, not the run: the other five are still written, and
    // the status is 1.
    const ToolRun refused = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", "out"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(file_bytes(taken), bytes_of("mine"));
    // The path as the system writes it: out\0x0A\0x0A000002.bin on Windows.
    const std::string shown = (fs::path("out") / "0x0A" / "0x0A000002.bin").string();
    EXPECT_NE(refused.err.find("ondrelmoor-dat: fixture.dat: record 0x0A000002: " + shown + " already exists "
                               "(--force replaces it)\n"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(", 1 failed\n"), std::string::npos) << refused.err;
    EXPECT_EQ(file_bytes(file_of(archive.directory() / "out", 0x0A000001)), fixture.record(0x0A000001).data)
        << "the others are written";
    // The count includes the file that was there before: five written and one kept make six.
    EXPECT_EQ(files_under(archive.directory() / "out").size(), fixture.records.size()) << "no temporary file is left";

    const ToolRun as_json = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", "out", "--json", "0x0A000002"});
    EXPECT_EQ(as_json.exit_code, 1);
    // Only the first line describes the record; the summary follows it. Scripts get the short word
    // "exists" to test for instead of the sentence.
    EXPECT_EQ(json::parse(as_json.out.substr(0, as_json.out.find('\n')))["problem"], "exists");

    // After the first run all six names are taken, so this run replaces every file and still has
    // to report success.
    const ToolRun forced = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", "out", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(file_bytes(taken), fixture.record(0x0A000002).data);
}

// Nothing is written outside -C DIR: a type folder that is a link to elsewhere is refused, with
// or without --force, and so is a link at a file's own name (replaced only under --force).
TEST(ToolRecords, ExtractWritesThroughNoLink) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const fs::path dir = archive.directory();
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "elsewhere");
    // The link sits where the folder for type 0x0A belongs, so following it would put the
    // extracted files into elsewhere.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "0x0A");
    for (const bool force : {false, true}) {
        std::vector<std::string> arguments = {"extract", "fixture.dat", "-C", "out", "--type", "0x0A"};
        if (force) arguments.push_back("--force");
        const ToolRun run = run_tool(dir, arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The fixture has three records of this type, yet the text is one line with no summary
        // after it: the folder is refused once, for the run.
        EXPECT_EQ(run.err, "ondrelmoor-dat: fixture.dat: out/0x0A is a symbolic link; extract writes through none\n");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }

    fs::create_directories(dir / "out2" / "0x0D");
    // The link's target does not exist, and creating a symbolic link does not require it to. If
    // target.bin appears later, something was written through the link.
    fs::create_symlink(dir / "elsewhere" / "target.bin", dir / "out2" / "0x0D" / "0x0D000010.bin");
    const ToolRun refused = run_tool(dir, {"extract", "fixture.dat", "-C", "out2", "0x0D000010"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target.bin"));
    const ToolRun forced = run_tool(dir, {"extract", "fixture.dat", "-C", "out2", "0x0D000010", "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "target.bin")) << "the link is replaced, not written through";
    // The name must now be an ordinary entry. Together with the check above, this shows that
    // --force removed the link itself and left its target alone.
    EXPECT_FALSE(fs::is_symlink(dir / "out2" / "0x0D" / "0x0D000010.bin"));
#endif
}

// Files of 64 KiB, so that the run is still writing when it is stopped.
[[maybe_unused]] std::vector<FixtureRecord> write_big_archive(const fs::path& path) {
    ondrelmoor_dat::testing::ArchiveWriter writer(65536);
    std::vector<FixtureRecord> records;
    std::vector<ondrelmoor_dat::DatFileEntry> entries;
    for (std::uint32_t k = 0; k < 600; ++k) {
        // The 600 records have 65000 to 65599 bytes, about 39 MB in all, and no two have the same
        // length.
        std::vector<std::uint8_t> data(65000 + k);
        // The pattern begins at k and rises by 7, so record 1 starts 1, 8, 15. It repeats for ids
        // 256 apart, but their lengths differ, so a file holding another record's data is still
        // noticed.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + k);
        // The low 24 bits of the id are the index into the returned records. The interrupt test
        // relies on this to find the expected data from a file name.
        entries.push_back(writer.add_record(0x0A000000 + k, data));
        // The data is moved only after add_record has used it; the entry beside it comes from the
        // writer.
        records.push_back({entries.back(), std::move(data)});
    }
    // The directory comes last, because it needs the entries that add_record returned for the
    // records.
    writer.add_directory(entries);
    const auto image = writer.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    return records;
}

TEST(ToolRecords, AnInterruptedExtractLeavesNoPartialFileUnderAFinalName) {
#ifdef _WIN32
    GTEST_SKIP() << "stops the tool with POSIX signals";
#else
    const ArchiveFile folder(std::vector<std::uint8_t>{});
    const fs::path big = folder.directory() / "big.dat";
    const auto records = write_big_archive(big);
    // Counts finished files first and temporary ones second. A leading dot in the name marks a
    // temporary file, the same rule the loops below apply.
    const auto count_files = [](const fs::path& out) {
        std::pair<std::size_t, std::size_t> whole_and_temporary{0, 0};
        for (const auto& item : fs::recursive_directory_iterator(out)) {
            if (!item.is_regular_file()) continue;
            ++(item.path().filename().string()[0] == '.' ? whole_and_temporary.second : whole_and_temporary.first);
        }
        return whole_and_temporary;
    };
    // SIGKILL cannot be caught, so the tool has no chance to clean up after it. SIGTERM and
    // SIGPIPE can be caught, and the checks at the end of the loop differ accordingly.
    for (const int signal_number : {SIGKILL, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        const fs::path out = folder.directory() / ("out-" + std::to_string(signal_number));
        const std::string exe = tool_path().string();
        std::vector<std::string> arguments = {exe, "extract", big.string(), "-C", out.string(), "--jobs", "2", "--quiet"};
        std::vector<char*> argv;
        // argv points into the strings of arguments, so that vector must neither change nor go
        // away before the spawn.
        for (auto& a : arguments) argv.push_back(a.data());
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);

        // Stopped as soon as its first file is complete, while others are being written.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool started = false;
        while (!started && std::chrono::steady_clock::now() < give_up) {
            std::error_code ignored;
            // The folder may not exist yet, since the tool creates it. With an error code the
            // iterator is then simply at its end and the outer loop tries again.
            for (const auto& item : fs::recursive_directory_iterator(out, ignored)) {
                if (item.path().extension() == ".bin" && item.path().filename().string()[0] != '.') started = true;
            }
        }
        ::kill(pid, signal_number);
        int status = 0;
        // The process is stopped and reaped before the test asks whether a file was seen, so a
        // failed check leaves no child running. The status read here tells how it ended.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started);
        // False if the tool exited by itself, either by finishing first or by turning the signal
        // into an ordinary exit status.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be stopped";
        EXPECT_EQ(WTERMSIG(status), signal_number) << "it ends as the signal would have ended it";

        std::size_t whole = 0;
        std::size_t temporary = 0;
        for (const auto& item : fs::recursive_directory_iterator(out)) {
            if (!item.is_regular_file()) continue;
            const std::string name = item.path().filename().string();
            if (name[0] == '.') {
                ++temporary;
                continue;
            }
            // Takes the eight digits after 0x and keeps the low 24 bits as the index:
            // 0x0A000005.bin gives 0A000005, then 5.
            const std::uint32_t k = static_cast<std::uint32_t>(std::stoul(name.substr(2, 8), nullptr, 16) & 0xFFFFFF);
            ASSERT_LT(k, records.size()) << name;
            EXPECT_EQ(file_bytes(item.path()), records[k].data) << name << " is under its final name, so it is whole";
            ++whole;
        }
        EXPECT_GT(whole, 0u);
        // Fewer files than records proves that the run was cut short, without which the checks
        // above would say nothing about interruption.
        EXPECT_LT(whole, records.size());
        if (signal_number != SIGKILL) {
            EXPECT_EQ(temporary, 0u) << "a catchable signal removes the temporary files";
        } else {
            // The temporary files of a dead run name its process: the next run into the folder
            // removes them (and --force rewrites the files it finds).
            const ToolRun rerun = run_tool(folder.directory(), {"extract", "big.dat", "-C", out.string(), "--force", "--quiet"});
            EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
            // After the rerun all 600 files are there under their final names and no temporary
            // file remains, neither its own nor one from the killed run.
            EXPECT_EQ(count_files(out), std::make_pair(records.size(), std::size_t{0}));
        }
    }
#endif
}

// One base archive, damaged in one place per case; check must name the record and the problem.
TEST(ToolCheck, ReportsEachDamagedRecordWithItsIdAndExitsWithOne) {
    using Damage = void (*)(Fixture&);
    struct Case {
        const char* name;
        Damage damage;
        std::uint32_t id;
        const char* problem;
        // Null where the text is not compared in this loop; the message for a broken chain is
        // checked in full further down.
        const char* message;
    };
    // Each case patches one 32-bit value. The broken chain gets 0x00FFFFC0 at its start, a
    // position far past the end of the file, and its 150 bytes do not fit one 64-byte block, so
    // the link has to be followed. The other two change the declared size of a record that decodes
    // to 400 bytes: 500 is more than the stream can give, and 399 leaves a byte over.
    const std::vector<Case> cases = {
        {"broken chain",
         [](Fixture& f) { f.writer.patch_u32(f.record(0x0A000001).entry.offset, 0x00FFFFC0); },
         0x0A000001, "chain", nullptr},
        {"short decode",
         [](Fixture& f) { f.writer.patch_u32(declared_size_at(f.record(0x0A000002).entry), 500); },
         0x0A000002, "short_decode", "short decode: 400 of its declared 500 bytes (the stream runs out)"},
        {"left-over stream",
         [](Fixture& f) { f.writer.patch_u32(declared_size_at(f.record(0x0A000002).entry), 399); },
         0x0A000002, "stream_left_over", "stream left over: the stream goes on past the declared size of 399 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture = small_fixture();
        // The damage goes into a new fixture each time and before bytes() is called, so cases do
        // not add up and the file on disk carries the patch.
        c.damage(fixture);
        const ArchiveFile archive(fixture.writer.bytes());

        const ToolRun json_run = run_tool(archive.directory(), {"check", "--json", "fixture.dat"});
        EXPECT_EQ(json_run.exit_code, 1);
        std::istringstream lines(json_run.out);
        std::string first;
        std::string second;
        std::getline(lines, first);
        std::getline(lines, second);
        const json report = json::parse(first);
        EXPECT_EQ(report["id"], hex(c.id));
        EXPECT_EQ(report["problem"], c.problem);
        if (c.message != nullptr) {
            EXPECT_EQ(report["message"], c.message);
        }
        // The second line is the summary. Exactly one damaged record shows that the patch did not
        // spread to its neighbours.
        EXPECT_EQ(json::parse(second), (json{{"records", fixture.records.size()}, {"damaged", 1}}));

        // test is another name for check, and the threads must not change the result.
        const ToolRun text = run_tool(archive.directory(), {"test", "fixture.dat", "--jobs", "3"});
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_TRUE(text.out.starts_with("record " + hex(c.id) + ": ")) << text.out;
        EXPECT_TRUE(text.out.ends_with("\n6 records checked, 1 damaged\n")) << text.out;

        // cat gives what get_file gives, whole or not, and fails the run on the damage.
        auto library = ondrelmoor_dat::DatDatabase::open(archive.path());
        ASSERT_TRUE(library);
        const auto expected = library->get_file(c.id);
        const ToolRun cat = run_tool(archive.directory(), {"cat", "fixture.dat", hex(c.id)});
        EXPECT_EQ(cat.exit_code, 1);
        // A broken chain may give an error and no data, while a wrong declared size may still give
        // bytes. Either way cat prints what the library returned, and nothing if that was an
        // error.
        EXPECT_EQ(bytes_of(cat.out), expected ? *expected : std::vector<std::uint8_t>{});
        EXPECT_TRUE(cat.err.starts_with("ondrelmoor-dat: fixture.dat: record " + hex(c.id) + ": ")) << cat.err;

        // extract reports the same record and does not write it; the rest is written.
        const ToolRun extract = run_tool(archive.directory(), {"extract", "fixture.dat", "-C", "out", "--json"});
        EXPECT_EQ(extract.exit_code, 1);
        // The first JSON line must be the same object that check printed, so a script can handle
        // reports from both commands alike.
        EXPECT_EQ(json::parse(extract.out.substr(0, extract.out.find('\n'))), report);
        EXPECT_FALSE(fs::exists(file_of(archive.directory() / "out", c.id)));
        // One fewer than the records: the damaged one leaves neither a final nor a temporary file.
        EXPECT_EQ(files_under(archive.directory() / "out").size(), fixture.records.size() - 1);
    }

    // All three at once, reported in id order whatever the number of threads.
    Fixture fixture = small_fixture();
    fixture.writer.patch_u32(fixture.record(0x0A000001).entry.offset, 0x00FFFFC0);
    fixture.writer.patch_u32(declared_size_at(fixture.record(0x0A000002).entry), 399);
    // This record decodes to fewer than 1000 bytes, so together the three patches produce each
    // kind of damage once.
    fixture.writer.patch_u32(declared_size_at(fixture.record(0x20000002).entry), 1000);
    const ArchiveFile archive(fixture.writer.bytes());
    const ToolRun one = run_tool(archive.directory(), {"check", "fixture.dat", "--jobs", "1"});
    EXPECT_EQ(one.exit_code, 1);
    // The text is compared whole, which fixes the order of the records as well as the wording. The
    // offset and the decoded length come from the fixture, so they follow any change in its
    // layout.
    EXPECT_EQ(one.out,
              "record 0x0A000001: cannot read its chain: unexpected end of file in a block chain (the file is truncated "
              "or damaged); the chain starts at offset " + hex(fixture.record(0x0A000001).entry.offset) +
                  " and holds 150 bytes\n"
                  "record 0x0A000002: stream left over: the stream goes on past the declared size of 399 bytes\n"
                  "record 0x20000002: short decode: " + std::to_string(fixture.record(0x20000002).data.size()) +
                  " of its declared 1000 bytes (the stream runs out)\n"
                  "6 records checked, 3 damaged\n");
    for (const char* jobs : {"2", "4"}) {
        // The run with one thread is the reference. Several threads may finish records in another
        // order, but what they print must be identical.
        EXPECT_EQ(run_tool(archive.directory(), {"check", "fixture.dat", "--jobs", jobs}).out, one.out) << jobs;
    }
}

TEST(ToolCheck, AWholeArchivePassesAndAWrongFileSizeIsOnlyNoted) {
    Fixture fixture = small_fixture();
    const ArchiveFile whole(fixture.writer.bytes());
    const ToolRun passed = run_tool(whole.directory(), {"check", "fixture.dat"});
    EXPECT_EQ(passed.exit_code, 0) << passed.err;
    EXPECT_EQ(passed.out, "6 records checked, 0 damaged\n");
    EXPECT_EQ(passed.err, "");

    // The first archive was built before this change and is not affected; bytes() is called again
    // for the second one.
    fixture.writer.header().file_size = 12;
    const ArchiveFile noted(fixture.writer.bytes());
    const std::string length = std::to_string(fs::file_size(noted.path()));
    const ToolRun text = run_tool(noted.directory(), {"check", "fixture.dat"});
    // The records can all be read, so a wrong size in the header is a note and not damage, and the
    // status stays 0.
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.out, "note: the header gives a file size of 12 bytes, but the file has " + length +
                            "\n6 records checked, 0 damaged\n");
    const ToolRun as_json = run_tool(noted.directory(), {"check", "--json", "fixture.dat"});
    // Compared as text and not parsed, so the order of the keys and the compact form are fixed
    // too. The note is a line of its own ahead of the summary, so a reader must not assume that
    // the first line is the summary.
    EXPECT_EQ(as_json.out, "{\"note\":\"file_size\",\"message\":\"the header gives a file size of 12 bytes, but the file has " +
                               length + "\"}\n{\"records\":6,\"damaged\":0}\n");
}

}  // namespace
}  // namespace ondrelmoor_cli_test
