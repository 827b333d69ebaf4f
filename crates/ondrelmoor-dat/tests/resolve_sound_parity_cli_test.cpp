// Runs the built resolve_sound_parity as its users do, in controlled environments, against
// archives made by the test archive writer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parity/child_process.hpp"
#include "parity/locate.hpp"
#include "support/retail_like_archive.hpp"
#include "support/temp_file.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::SoundTableSpec;

struct ProgramRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The environment holds only what is listed: no variable of the machine running the tests leaks in.
ProgramRun run_parity(const std::vector<std::string>& environment, const std::string& filter = "*") {
    std::vector<std::string> arguments = {"-i"};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.push_back(RESOLVE_SOUND_PARITY_EXE);
    arguments.push_back("--gtest_filter=resolve_sound_parity." + filter);
    auto result = resolve_sound_parity::run_process("/usr/bin/env", arguments, "");
    if (!result) return {};
    return {WIFEXITED(result->wait_status) ? WEXITSTATUS(result->wait_status) : -1, result->standard_output,
            result->standard_error};
}

bool retail_archive_on_this_machine() {
    return resolve_sound_parity::locate_retail_dat([](const char*) { return std::optional<std::string>(); })
        .has_value();
}

std::string pinned_failure(const ProgramRun& run) {
    const auto at = run.out.find("Failure\n");
    return at == std::string::npos ? "(no failure in output)\n" + run.out : run.out.substr(at + 8);
}

TEST(ResolveSoundParityCli, WithoutAnyArchiveThePinnedCaseSkipsWithOneLine) {
    if (retail_archive_on_this_machine()) GTEST_SKIP() << "a retail archive is installed at a built-in path";
    const ProgramRun run = run_parity({}, "*pinned*:*js_*");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "SKIP \u2014 no retail client_portal.dat available\n");

    const ProgramRun empty_variable = run_parity({"ZR_BASE_PORTAL_DAT="}, "*pinned*");
    EXPECT_EQ(empty_variable.exit_code, 0);
    EXPECT_EQ(empty_variable.err, "SKIP \u2014 no retail client_portal.dat available\n");
}

TEST(ResolveSoundParityCli, ARetailLikeArchivePassesSilently) {
    const auto tables = testing::retail_like_tables();
    ASSERT_TRUE(tables[0].compressed) << "one pinned table is stored compressed";
    testing::TempFile archive(testing::build_retail_like_archive(tables), "client_portal.dat");
    const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + archive.path().string()}, "*pinned*");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

TEST(ResolveSoundParityCli, PinnedFailuresCarryTheirExactMessages) {
    struct Case {
        const char* name;
        void (*damage)(std::vector<SoundTableSpec>& tables);
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first table answers differently",
         [](std::vector<SoundTableSpec>& t) { t[0].sounds[0x58] = {0x0A000001}; },
         "Expected equality of these values:\n  obtained\n    Which is: Some(167772161)\n  expected\n"
         "    Which is: Some(167772770)\n"
         "0x20000001.resolve_sound(0x58 = ShieldUp) drift: native=Some(167772161) expected=Some(167772770)\n"},
        {"row 1 resolves to nothing", [](std::vector<SoundTableSpec>& t) { t[0].sounds[0x58] = {0, 0x0A000262}; },
         "Expected equality of these values:\n  obtained\n    Which is: None\n  expected\n"
         "    Which is: Some(167772770)\n"
         "0x20000001.resolve_sound(0x58 = ShieldUp) drift: native=None expected=Some(167772770)\n"},
        {"an invalid event resolves", [](std::vector<SoundTableSpec>& t) { t[0].sounds[0xFFFFFFFF] = {0x0A000005}; },
         "Expected equality of these values:\n  obtained\n    Which is: Some(167772165)\n  expected\n"
         "    Which is: None\n"
         "0x20000001.resolve_sound(0xFFFFFFFF = Invalid) drift: native=Some(167772165) expected=None\n"},
        {"table 0x200000A8 missing", [](std::vector<SoundTableSpec>& t) { t.pop_back(); },
         "Value of: bytes\n  Actual: false\nExpected: true\nget_file 0x200000A8: NotFound(536871080)\n"},
        {"first table does not parse", [](std::vector<SoundTableSpec>& t) { t[0].cut_record_at = 11; },
         "Value of: table\n  Actual: false\nExpected: true\nunpack 0x20000001: failed to fill whole buffer\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tables = testing::retail_like_tables();
        c.damage(tables);
        testing::TempFile archive(testing::build_retail_like_archive(tables), "client_portal.dat");
        const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + archive.path().string()}, "*pinned*");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "");
        const std::string failure = pinned_failure(run);
        EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected) << run.out;
    }
}

TEST(ResolveSoundParityCli, AFileThatIsNoArchiveFailsToOpen) {
    testing::TempFile not_an_archive(std::vector<std::uint8_t>(10, 0x41), "client_portal.dat");
    const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + not_an_archive.path().string()}, "*pinned*");
    EXPECT_EQ(run.exit_code, 1);
    const std::string expected =
        "Value of: archive\n  Actual: false\nExpected: true\nopen retail dat: BinRead(failed to fill whole buffer\n"
        " 0: While parsing field 'magic' in DatHeader\n     at crates/ondrelmoor-dat/src/lib.cpp:";
    EXPECT_EQ(pinned_failure(run).substr(0, expected.size()), expected) << run.out;

    const ProgramRun directory = run_parity({"ZR_BASE_PORTAL_DAT=" + not_an_archive.directory().string()}, "*pinned*");
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_NE(directory.out.find("open retail dat: BinRead(Is a directory\n"), std::string::npos) << directory.out;
}

}  // namespace
}  // namespace ondrelmoor_dat
