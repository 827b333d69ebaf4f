// The locators' candidate search, on a fake environment.
#include "parity/locate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parity/test_fixtures.hpp"

namespace resolve_sound_parity {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

/// An environment holding exactly `variables`.
EnvLookup fake_environment(std::map<std::string, std::string> variables) {
    // The map is moved into the closure, so the returned lookup owns its variables and outlives
    // the caller's temporaries. An absent name gives nullopt while a variable set to "" gives an
    // empty string; the candidate tables below rely on that difference.
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// The bytes 0xFF and 0xFE occur in no well-formed UTF-8 text, so a variable with this value is set
// but cannot be decoded.
const std::string not_utf8 = "/tmp/\xFF\xFE";

TEST(Locate, JoinPutsOneSeparatorBetween) {
    EXPECT_EQ(join_path("/opt/dotnet", "dotnet"), "/opt/dotnet/dotnet");
    EXPECT_EQ(join_path("/opt/dotnet/", "dotnet"), "/opt/dotnet/dotnet");
    // An empty base gives a relative name, not "/dotnet". An empty PATH segment is expected to
    // produce the same bare name.
    EXPECT_EQ(join_path("", "dotnet"), "dotnet");
    EXPECT_EQ(join_path("/", "dotnet"), "/dotnet");
    // Existing slashes are kept as they are: one at the end is enough to leave out the separator,
    // and a doubled one is not collapsed.
    EXPECT_EQ(join_path("a//", "dotnet"), "a//dotnet");
}

TEST(Locate, SkipLinesUseAnEmDash) {
    // The dash is spelled as its three UTF-8 bytes, so the expected text does not depend on the
    // compiler's character set. The blank after \x94 also ends the escape, which would otherwise
    // take in any hex digit that follows.
    EXPECT_EQ(retail_dat_skip_line, "SKIP \xE2\x80\x94 no retail client_portal.dat available");
    EXPECT_EQ(dotnet_skip_line, "SKIP \xE2\x80\x94 no `dotnet` on PATH or $DOTNET_ROOT");
    EXPECT_EQ(terminal_dll_skip_line,
              "SKIP \xE2\x80\x94 Loamwright.Terminal.dll not built. Run `dotnet build -c Release "
              "Loamwright.Terminal/Loamwright.Terminal.csproj`.");
}

TEST(Locate, RetailDatCandidateOrder) {
    const fs::path first = "/home/lwhost/zr_base_dats/client_portal.dat";
    const fs::path second = "/home/lwhost/projects/StockBench/dats/base/client_portal.dat";
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        Paths expected;
    };
    // The variable adds a candidate in front and never replaces the two fixed paths. An empty
    // value still takes a place in the list, while an undecodable one takes none.
    const Case cases[] = {
        {"unset", {}, {first, second}},
        {"set", {{"ZR_BASE_PORTAL_DAT", "rel/x.dat"}}, {"rel/x.dat", first, second}},
        {"taken whole and untrimmed", {{"ZR_BASE_PORTAL_DAT", " /a b.dat\n"}}, {" /a b.dat\n", first, second}},
        {"empty is a candidate that never exists", {{"ZR_BASE_PORTAL_DAT", ""}}, {"", first, second}},
        {"not UTF-8 counts as unset", {{"ZR_BASE_PORTAL_DAT", not_utf8}}, {first, second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so a wrong order, a lost entry and an extra entry each fail
        // the case.
        EXPECT_EQ(retail_dat_candidates(fake_environment(c.environment)), c.expected);
    }
}

TEST(Locate, DotnetCandidateOrder) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        Paths expected;
    };
    // The order is DOTNET_ROOT, the home directory, then PATH from left to right. Only HOME has a
    // fallback, used when it is unset or undecodable; an empty HOME is taken as it is and gives a
    // relative path. PATH "a::b:" splits into "a", "", "b" and "", so "dotnet" is expected twice:
    // duplicates stay in.
    const Case cases[] = {
        {"nothing set", {}, {"/home/lwhost/.dotnet/dotnet"}},
        {"all set",
         {{"DOTNET_ROOT", "/r"}, {"HOME", "/h"}, {"PATH", "/usr/bin:/bin"}},
         {"/r/dotnet", "/h/.dotnet/dotnet", "/usr/bin/dotnet", "/bin/dotnet"}},
        {"root with a trailing slash", {{"DOTNET_ROOT", "/r/"}, {"HOME", "/h/"}}, {"/r/dotnet", "/h/.dotnet/dotnet"}},
        {"empty root and home", {{"DOTNET_ROOT", ""}, {"HOME", ""}}, {"dotnet", ".dotnet/dotnet"}},
        {"home not UTF-8 falls back", {{"HOME", not_utf8}}, {"/home/lwhost/.dotnet/dotnet"}},
        {"root not UTF-8 is skipped", {{"DOTNET_ROOT", not_utf8}, {"HOME", "/h"}}, {"/h/.dotnet/dotnet"}},
        {"empty PATH segments are the working directory",
         {{"HOME", "/h"}, {"PATH", "a::b:"}},
         {"/h/.dotnet/dotnet", "a/dotnet", "dotnet", "b/dotnet", "dotnet"}},
        {"single PATH entry", {{"HOME", "/h"}, {"PATH", "/opt/none"}}, {"/h/.dotnet/dotnet", "/opt/none/dotnet"}},
        {"empty PATH", {{"HOME", "/h"}, {"PATH", ""}}, {"/h/.dotnet/dotnet", "dotnet"}},
        {"PATH not UTF-8 is skipped", {{"HOME", "/h"}, {"PATH", not_utf8}}, {"/h/.dotnet/dotnet"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dotnet_candidates(fake_environment(c.environment)), c.expected);
    }
}

TEST(Locate, TerminalDllCandidateOrder) {
    // Release stands before Debug, so a search that takes the first existing entry prefers the
    // Release build when both are there.
    const fs::path release =
        "/home/lwhost/Loamwright-ZENO-Edition/Loamwright.Terminal/bin/Release/net8.0/Loamwright.Terminal.dll";
    const fs::path debug =
        "/home/lwhost/Loamwright-ZENO-Edition/Loamwright.Terminal/bin/Debug/net8.0/Loamwright.Terminal.dll";
    EXPECT_EQ(terminal_dll_candidates(fake_environment({})), (Paths{release, debug}));
    EXPECT_EQ(terminal_dll_candidates(fake_environment({{"LW_TERMINAL_DLL", "/x/T.dll"}})),
              (Paths{"/x/T.dll", release, debug}));
    EXPECT_EQ(terminal_dll_candidates(fake_environment({{"LW_TERMINAL_DLL", not_utf8}})), (Paths{release, debug}));
}

// GoogleTest constructs a new fixture object for each test, so no test sees the files or links
// another one made.
class LocateOnDisk : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(LocateOnDisk, ExistenceFollowsLinksAndIgnoresTheKind) {
    const fs::path file = dir.write_file("file.dat", "x");
    const fs::path no_permissions = dir.write_file("locked.dat", "x");
    // Taking away the file's own permissions must not hide it: looking up an entry needs search
    // permission on its directory, not read access to the file.
    fs::permissions(no_permissions, fs::perms::none);
    const fs::path missing = dir.path() / "missing.dat";
    const fs::path dangling = dir.path() / "dangling";
    // The target is never created, so the link is present as an entry but leads nowhere when
    // followed.
    fs::create_symlink(missing, dangling);
    const fs::path link = dir.path() / "link";
    fs::create_symlink(file, link);

    EXPECT_TRUE(path_exists(file));
    EXPECT_TRUE(path_exists(no_permissions));
    EXPECT_TRUE(path_exists(dir.path()));
    EXPECT_TRUE(path_exists(link));
    EXPECT_FALSE(path_exists(dangling));
    EXPECT_FALSE(path_exists(missing));
    // This is why an empty variable can be listed as a candidate and still never be chosen.
    EXPECT_FALSE(path_exists(""));

    // The first three entries do not exist, and the directory is taken ahead of the regular file
    // because the kind is not looked at.
    EXPECT_EQ(first_existing(Paths{"", missing, dangling, dir.path(), file}), dir.path());
    // The answer is the candidate as it was given, here the link's own path and not the file it
    // points to.
    EXPECT_EQ(first_existing(Paths{missing, link, file}), link);
    EXPECT_EQ(first_existing(Paths{missing, dangling}), std::nullopt);
    EXPECT_EQ(first_existing(Paths{}), std::nullopt);
}

TEST_F(LocateOnDisk, RetailDatFromTheVariableWinsWhenItExists) {
    const fs::path file = dir.write_file("client_portal.dat", "x");
    // The variable's path is the first candidate, so the result is the same on a machine where one
    // of the fixed paths exists.
    EXPECT_EQ(locate_retail_dat(fake_environment({{"ZR_BASE_PORTAL_DAT", file.string()}})), file);
    EXPECT_EQ(locate_retail_dat(fake_environment({{"ZR_BASE_PORTAL_DAT", dir.path().string()}})), dir.path());
}

TEST_F(LocateOnDisk, RetailDatVariableNotUtf8IsPassedOverEvenWhenItNamesAFile) {
    const fs::path file = dir.write_file("\xFF.dat", "x");
    // Without this check the expectation below could also hold because the file was missing,
    // rather than because its name is not UTF-8.
    ASSERT_TRUE(path_exists(file));
    // The search goes on to the fixed paths, and one of them may exist on the machine running the
    // test, so only inequality can be asked for, not nullopt.
    EXPECT_NE(locate_retail_dat(fake_environment({{"ZR_BASE_PORTAL_DAT", file.string()}})), file);
}

TEST_F(LocateOnDisk, DotnetSearchGoesOnPastMissingCandidates) {
    // Not executable: the search accepts any entry, starting it is what fails.
    const fs::path home_dotnet = dir.write_file("home/.dotnet/dotnet", "");
    const fs::path path_dotnet = dir.write_file("bin/dotnet", "");
    const fs::path root_dotnet = dir.write_file("root/dotnet", "");
    // This directory exists but holds no dotnet, so a candidate built from it is missing.
    const std::string empty_root = (dir.path() / "empty").string();
    fs::create_directories(empty_root);
    // The first segment is never created, so bin/dotnet is found only if the search goes past it
    // to the second.
    const std::string search_path = (dir.path() / "none").string() + ":" + (dir.path() / "bin").string();

    EXPECT_EQ(locate_dotnet(fake_environment({{"DOTNET_ROOT", (dir.path() / "root").string()},
                                              {"HOME", (dir.path() / "home").string()}})),
              root_dotnet);
    EXPECT_EQ(locate_dotnet(fake_environment({{"DOTNET_ROOT", empty_root}, {"HOME", (dir.path() / "home").string()}})),
              home_dotnet);
    // HOME is set to the empty directory instead of being left out; otherwise the fixed fallback
    // would be searched and could hit a real installation.
    EXPECT_EQ(
        locate_dotnet(fake_environment({{"DOTNET_ROOT", empty_root}, {"HOME", empty_root}, {"PATH", search_path}})),
        path_dotnet);
    EXPECT_EQ(locate_dotnet(fake_environment({{"HOME", empty_root}, {"PATH", (dir.path() / "none").string()}})),
              std::nullopt);
}

TEST_F(LocateOnDisk, TerminalDllFromTheVariable) {
    const fs::path dll = dir.write_file("Loamwright.Terminal.dll", "");
    EXPECT_EQ(locate_terminal_dll(fake_environment({{"LW_TERMINAL_DLL", dll.string()}})), dll);
}

}  // namespace
}  // namespace resolve_sound_parity
