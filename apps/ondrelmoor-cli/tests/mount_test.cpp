// mount: the archives as a folder tree, read back through the kernel and compared with the
// library. Needs /dev/fuse (as root in CI); skips, saying so, only where it is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <ondrelmoor_dat/ondrelmoor_dat.hpp>

#include "fixture.hpp"
#include "tool_run.hpp"

// Mounts archives with the real tool and reads them back with ordinary system calls, comparing
// sizes, times, bytes and errors with the fixture. Mount starts the tool in the foreground as a
// child process, waits until the mount shows up and stops it again; its log holds what the tool
// said. Tests check mounted() before they touch a file, and unmount before they read the log for
// messages, since by then the tool has exited and the log is complete. The environment declared
// here is handed on to the child.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace ondrelmoor_cli_test {
namespace {

namespace fs = std::filesystem;
using ondrelmoor_dat::hex_id;
using ondrelmoor_dat::hex_type;
using ondrelmoor_dat::type_of;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool is_mounted(const fs::path& where) {
    // Each line holds the device, the mount point and further fields, which getline discards. The
    // match is on exact text, so the path must be absolute and free of spaces, which the kernel
    // writes as escapes.
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
        if (point == where.string()) return true;
    }
    return false;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would run on.
#define SKIP_WITHOUT_FUSE()                                                                                  \
    do {                                                                                                     \
        if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "SKIP: /dev/fuse is missing or not usable here"; \
    } while (false)

// `ondrelmoor-dat mount -f ... MOUNTPOINT` running beside the test; its standard error goes to
// `log` in the test's folder. Unmounted with fusermount3 -u when done.
class Mount {
public:
    // Returns once the mount is visible, the tool could not be started or 20 seconds have passed,
    // so the caller has to ask mounted() which it was.
    Mount(const fs::path& dir, std::vector<std::string> arguments) : point_(dir / "mnt"), log_(dir / "mount.log") {
        fs::create_directories(point_);
        std::vector<std::string> all{tool_path().string(), "mount", "-f"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.push_back(point_.string());
        std::vector<char*> argv;
        // The pointers refer into the strings of `all`, which must not change or go away until
        // posix_spawn has returned.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // posix_spawn returns its error, and pid_ is not to be relied on after one; -1 tells the
        // wait below and unmount that there is no child.
        if (::posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && !is_mounted(point_) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // A copy would unmount the folder and wait for the child a second time.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    // Cleans up when a failed ASSERT leaves the test early; after an explicit unmount it does
    // nothing. Tests declare the Mount after its archives, so it is destroyed before them.
    ~Mount() { (void)unmount(); }

    [[nodiscard]] bool mounted() const { return is_mounted(point_); }
    [[nodiscard]] const fs::path& point() const { return point_; }
    [[nodiscard]] std::string log() const { return text_of(log_); }

    /// Unmounts and returns the tool's exit status (-1 when it did not exit by itself).
    int unmount() {
        if (pid_ <= 0) return -1;
        const std::string command = "fusermount3 -u '" + point_.string() + "'";
        // Unmounting makes the foreground tool finish by itself; the signal is for when
        // fusermount3 fails.
        if (is_mounted(point_) && std::system(command.c_str()) != 0) ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Makes a second call return at once, so a process number that is no longer ours is
        // neither signalled nor waited for.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path point_, log_;
    pid_t pid_ = -1;
};

fs::path file_of(const fs::path& root, std::uint32_t id, std::string_view extension = "bin") {
    // For 0x0A000002 this is the folder of its type, then 0x0A000002.bin.
    return root / hex_type(type_of(id)) / (hex_id(id) + "." + std::string(extension));
}

TEST(ToolMount, EveryFileIsWhatTheLibraryGives) {
    SKIP_WITHOUT_FUSE();
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    Mount mount(archive.directory(), {archive.path().string()});
    ASSERT_TRUE(mount.mounted()) << mount.log();

    // The loop over the records shows that each file is there; comparing the two sets also catches
    // files that should not be.
    std::set<std::string> expected, found;
    for (const FixtureRecord& r : fixture.records) {
        const fs::path file = file_of(mount.point(), r.entry.id);
        SCOPED_TRACE(file.string());
        expected.insert(fs::relative(file, mount.point()).string());
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The size must be the decoded one: 400 for the compressed record, not its smaller stored
        // size.
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), r.data.size());
        EXPECT_EQ(st.st_mtime, static_cast<time_t>(r.entry.timestamp));
        EXPECT_EQ(text_of(file), std::string(r.data.begin(), r.data.end()));
    }
    for (const auto& item : fs::recursive_directory_iterator(mount.point())) {
        if (item.is_regular_file()) found.insert(fs::relative(item.path(), mount.point()).string());
    }
    EXPECT_EQ(found, expected);

    // Reads at odd offsets and of odd lengths, as a pager's are, from the compressed record.
    const FixtureRecord& compressed = fixture.record(0x0A000002);
    // Makes sure the reads below really go through decoding.
    ASSERT_TRUE(compressed.entry.is_compressed());
    const int fd = ::open(file_of(mount.point(), compressed.entry.id).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::size_t size = compressed.data.size();
    // With 400 bytes the offsets are 1, 7, 201, 399, 400 and 410, and the 13-byte buffer should
    // get 13, 13, 13, 1, 0 and 0 bytes.
    for (std::size_t at : {std::size_t{1}, std::size_t{7}, size / 2 + 1, size - 1, size, size + 10}) {
        char buffer[13] = {};
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
        const std::size_t want = at < size ? std::min(sizeof buffer, size - at) : 0;
        ASSERT_EQ(got, static_cast<ssize_t>(want)) << "at " << at;
        // min(at, size) keeps the iterators inside the data: offset 410 is held to 400, which
        // gives an empty string.
        EXPECT_EQ(std::string(buffer, want), std::string(compressed.data.begin() + static_cast<std::ptrdiff_t>(std::min(at, size)),
                                                         compressed.data.begin() + static_cast<std::ptrdiff_t>(std::min(at, size) + want)));
    }
    ::close(fd);
    // The tree is read-only, so opening for writing must fail.
    EXPECT_EQ(::open(file_of(mount.point(), compressed.entry.id).c_str(), O_WRONLY), -1);
    // The descriptor is closed by now; an open file would keep the mount busy.
    EXPECT_EQ(mount.unmount(), 0) << mount.log();
    EXPECT_FALSE(mount.mounted());
}

TEST(ToolMount, ADamagedRecordFailsItsReadsWithEioAndSaysWhy) {
    SKIP_WITHOUT_FUSE();
    Fixture fixture = small_fixture();
    // The record declares 500 bytes but decodes to 400. The patch has to come before bytes() is
    // taken for the file.
    fixture.writer.patch_u32(declared_size_at(fixture.record(0x0A000002).entry), 500);  // decodes short
    const ArchiveFile archive(fixture.writer.bytes());
    Mount mount(archive.directory(), {archive.path().string()});
    ASSERT_TRUE(mount.mounted()) << mount.log();

    // Opening succeeds; the damage shows only when the data is read.
    const int fd = ::open(file_of(mount.point(), 0x0A000002).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[16];
    // Cleared so that an EIO left by an earlier call cannot pass the check.
    errno = 0;
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    const FixtureRecord& whole = fixture.record(0x20000001);
    // One damaged record must not affect the others.
    EXPECT_EQ(text_of(file_of(mount.point(), whole.entry.id)), std::string(whole.data.begin(), whole.data.end()));
    EXPECT_EQ(mount.unmount(), 0);
    EXPECT_NE(mount.log().find("record 0x0A000002: short decode"), std::string::npos) << mount.log();
}

TEST(ToolMount, ALargeCompressedRecordReadInSmallPiecesIsReadOnce) {
    SKIP_WITHOUT_FUSE();
    ondrelmoor_dat::testing::ArchiveWriter writer(1024);
    std::vector<std::uint8_t> data(3 << 20);
    // Each value repeats seven times and the pattern starts again after 1757 bytes, so it
    // compresses well, yet a 4096-byte piece in the wrong place would show.
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>((k / 7) % 251);
    const std::vector<ondrelmoor_dat::DatFileEntry> entries{writer.add_record(0x0A000009, data, true)};
    writer.add_directory(entries);
    const ArchiveFile archive(writer.bytes());
    // The test counts the line that --verbose logs when a record is read.
    Mount mount(archive.directory(), {"--verbose", archive.path().string()});
    ASSERT_TRUE(mount.mounted()) << mount.log();

    // As cat and less read: from the start, a little at a time.
    const int fd = ::open(file_of(mount.point(), 0x0A000009).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string read_back;
    char buffer[4096];
    // 3 MiB in 4096-byte pieces makes at least 768 reads. An error ends the loop as the end of the
    // file does, and then shows as missing bytes below.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) read_back.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    // A plain comparison, so that a failure does not print megabytes of text.
    EXPECT_TRUE(read_back == std::string(data.begin(), data.end()));
    EXPECT_EQ(mount.unmount(), 0);
    const std::string log = mount.log();
    const std::string told = "record 0x0A000009 read (" + std::to_string(data.size()) + " bytes)";
    ASSERT_NE(log.find(told), std::string::npos) << log;
    // Searches again from one past the first hit; a second hit would mean that the record was read
    // twice.
    EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos) << "decoded more than once:\n" << log;
}

TEST(ToolMount, LaterArchivesShadowEarlierOnesAndKindsNameFiles) {
    SKIP_WITHOUT_FUSE();
    const Fixture fixture = small_fixture();
    const ArchiveFile base(fixture.writer.bytes());
    ondrelmoor_dat::testing::ArchiveWriter patch_writer(64);
    // The length is given because the text contains zeros, which would otherwise end it after five
    // bytes.
    const std::string wave("RIFF\x10\0\0\0WAVEfmt patched", 24);
    const std::vector<std::uint8_t> wave_bytes(wave.begin(), wave.end());
    // 0x0A000001 is in both archives, 0x0B000001 only in the patch.
    std::vector<ondrelmoor_dat::DatFileEntry> entries{patch_writer.add_record(0x0A000001, wave_bytes, true),
                                                      patch_writer.add_record(0x0B000001, wave_bytes)};
    patch_writer.add_directory(entries);
    const ArchiveFile patch(patch_writer.bytes());

    // The patch comes last on the command line, so its records win.
    Mount mount(base.directory(), {"-o", "kinds", "--verbose", base.path().string(), patch.path().string()});
    ASSERT_TRUE(mount.mounted()) << mount.log();
    EXPECT_EQ(text_of(file_of(mount.point(), 0x0A000001, "wav")), wave);
    EXPECT_EQ(text_of(file_of(mount.point(), 0x0B000001, "wav")), wave);
    // Hiding goes by id, not by file name: the base's .bin must not remain beside the patch's
    // .wav.
    EXPECT_FALSE(fs::exists(file_of(mount.point(), 0x0A000001)));
    const FixtureRecord& table = fixture.record(0x20000001);
    EXPECT_EQ(text_of(file_of(mount.point(), 0x20000001, "sound_table")), std::string(table.data.begin(), table.data.end()));
    EXPECT_EQ(text_of(file_of(mount.point(), 0x0A000003)), "");  // the empty record
    EXPECT_EQ(mount.unmount(), 0);
    EXPECT_NE(mount.log().find("0x0A000001 of " + base.path().string() + " is hidden by " + patch.path().string()),
              std::string::npos)
        << mount.log();
}

// Does not ask for /dev/fuse, so the tool has to refuse each of these before it needs the device.
TEST(ToolMount, BadInputMountsNothing) {
    const Fixture fixture = small_fixture();
    const ArchiveFile archive(fixture.writer.bytes());
    const fs::path& dir = archive.directory();
    fs::create_directories(dir / "full");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool runs.
    std::ofstream(dir / "full" / "file") << "x";
    fs::create_directories(dir / "empty");
    // An archive that cannot be found exits with 1, a wrong mount point or wrong arguments with 2.
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"mount", "missing.dat", "empty"}, 1, "missing.dat"},
        {{"mount", "fixture.dat", "full"}, 2, "not an empty folder"},
        {{"mount", "fixture.dat", "nowhere"}, 2, "not a folder"},
        {{"mount", "fixture.dat", "fixture.dat"}, 2, "not a folder"},
        {{"mount", "empty"}, 2, ""},
        {{"mount", "-o", "colours", "fixture.dat", "empty"}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ToolRun run = run_tool(dir, c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // "empty" is the one folder here that a mount could have succeeded on.
        EXPECT_FALSE(is_mounted(dir / "empty"));
    }
}

}  // namespace
}  // namespace ondrelmoor_cli_test
