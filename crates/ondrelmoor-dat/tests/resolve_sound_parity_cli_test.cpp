// Runs the built resolve_sound_parity as its users do, in controlled environments, against
// archives made by the test archive writer.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parity/child_process.hpp"
#include "parity/locate.hpp"
#include "support/reference_answers.hpp"
#include "support/retail_like_archive.hpp"
#include "support/temp_file.hpp"

namespace ondrelmoor_dat {
namespace {

using testing::SoundTableSpec;

// Starts the built parity executable as a child process and checks its exit code, standard output
// and standard error word for word. Each test builds an archive with known tables, passes its path
// in a cleared environment, and picks cases with a filter. Tests of the tool comparison also
// install a substitute host that answers from a prepared sheet and misbehaves on request through a
// mode variable. Expected summaries and drift lines are computed from the same table
// specifications the archive was built from, so archive, sheet and expectation have to come from
// one list.
struct ProgramRun {
    // Stays at -1 when the child could not be run or was ended by a signal, which matches neither
    // the 0 nor the 1 the tests expect.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The environment holds only what is listed: no variable of the machine running the tests leaks in.
ProgramRun run_parity(const std::vector<std::string>& environment, const std::string& filter = "*") {
    // With -i, env starts from an empty environment; the assignments have to come before the
    // program path, and the program's own arguments after it.
    std::vector<std::string> arguments = {"-i"};
    arguments.insert(arguments.end(), environment.begin(), environment.end());
    arguments.push_back(RESOLVE_SOUND_PARITY_EXE);
    // The suite name is put before the first pattern only: "*pinned*:*js_*" becomes
    // resolve_sound_parity.*pinned* or *js_*, and the second still matches through its leading
    // star.
    arguments.push_back("--gtest_filter=resolve_sound_parity." + filter);
    auto result = resolve_sound_parity::run_process("/usr/bin/env", arguments, "");
    if (!result) return {};
    return {WIFEXITED(result->wait_status) ? WEXITSTATUS(result->wait_status) : -1, result->standard_output,
            result->standard_error};
}

bool retail_archive_on_this_machine() {
    // The lookup reports each variable as unset, so only an archive at a built-in path can be
    // found.
    return resolve_sound_parity::locate_retail_dat([](const char*) { return std::optional<std::string>(); })
        .has_value();
}

std::string failure_message(const ProgramRun& run) {
    const auto at = run.out.find("Failure\n");
    // Skips the eight characters of the marker, which leaves out the source path and line number
    // before it. The rest of the output stays attached, so callers compare only the beginning.
    return at == std::string::npos ? "(no failure in output)\n" + run.out : run.out.substr(at + 8);
}

TEST(ResolveSoundParityCli, WithoutAnyArchiveEachArchiveCaseSkipsWithOneLine) {
    // An archive at a built-in path would be found even with an empty environment, and the cases
    // would run instead of skipping.
    if (retail_archive_on_this_machine()) GTEST_SKIP() << "a retail archive is installed at a built-in path";
    // Two cases run but one line is expected, since the web binding case needs no archive.
    const ProgramRun run = run_parity({}, "*pinned*:*js_*");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "SKIP \u2014 no retail client_portal.dat available\n");

    const ProgramRun all_cases = run_parity({});
    EXPECT_EQ(all_cases.exit_code, 0) << all_cases.out;
    EXPECT_EQ(all_cases.err, "SKIP \u2014 no retail client_portal.dat available\n"
                             "SKIP \u2014 no retail client_portal.dat available\n")
        << "one line from each case that needs the archive";

    // A variable that is set but empty has to behave like an unset one, not like a path.
    const ProgramRun empty_variable = run_parity({"ZR_BASE_PORTAL_DAT="}, "*pinned*");
    EXPECT_EQ(empty_variable.exit_code, 0);
    EXPECT_EQ(empty_variable.err, "SKIP \u2014 no retail client_portal.dat available\n");
}

TEST(ResolveSoundParityCli, ARetailLikeArchivePassesSilently) {
    const auto tables = testing::retail_like_tables();
    // Guards the fixture: without a compressed table, this run would no longer cover reading one.
    ASSERT_TRUE(tables[0].compressed) << "one pinned table is stored compressed";
    testing::TempFile archive(testing::build_retail_like_archive(tables), "client_portal.dat");
    const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + archive.path().string()}, "*pinned*");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.err, "");
    // A filter that matches nothing also exits with 0, so the count proves that the case ran.
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

TEST(ResolveSoundParityCli, PinnedFailuresCarryTheirExactMessages) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(std::vector<SoundTableSpec>& tables);
        std::string expected;
    };
    // Each damage hits one step of the pinned case: resolving, fetching or parsing. In the second,
    // a zero as first entry gives None although a usable id follows it. Removing the last table
    // leaves the first four rows passing, so the failure comes from fetching 0x200000A8, printed
    // in decimal as 536871080.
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
        // Built anew for each case, so that one damage does not carry over into the next.
        auto tables = testing::retail_like_tables();
        c.damage(tables);
        testing::TempFile archive(testing::build_retail_like_archive(tables), "client_portal.dat");
        const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + archive.path().string()}, "*pinned*");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "");
        const std::string failure = failure_message(run);
        EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected) << run.out;
    }
}

TEST(ResolveSoundParityCli, AFileThatIsNoArchiveFailsToOpen) {
    testing::TempFile not_an_archive(std::vector<std::uint8_t>(10, 0x41), "client_portal.dat");
    const ProgramRun run = run_parity({"ZR_BASE_PORTAL_DAT=" + not_an_archive.path().string()}, "*pinned*");
    EXPECT_EQ(run.exit_code, 1);
    // The expected text stops right after the file name and colon, so edits that move code within
    // the library do not break it.
    const std::string expected =
        "Value of: archive\n  Actual: false\nExpected: true\nopen retail dat: BinRead(failed to fill whole buffer\n"
        " 0: While parsing field 'magic' in DatHeader\n     at crates/ondrelmoor-dat/src/lib.cpp:";
    EXPECT_EQ(failure_message(run).substr(0, expected.size()), expected) << run.out;

    // A folder can be located like a file, and the failure has to come from opening it.
    const ProgramRun directory = run_parity({"ZR_BASE_PORTAL_DAT=" + not_an_archive.directory().string()}, "*pinned*");
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_NE(directory.out.find("open retail dat: BinRead(Is a directory\n"), std::string::npos) << directory.out;
}

}  // namespace
}  // namespace ondrelmoor_dat

namespace ondrelmoor_dat {
namespace {

// Serves as HOME, PATH or a tool path, so that nothing installed on the machine is found through
// them.
constexpr const char* no_such_path = "/nonexistent/ondrelmoor";

/// An archive made from `tables`, an answer sheet, and the stand-in tool installed as `dotnet`,
/// all in one temporary folder.
class ToolFixture {
public:
    // The archive is created in the initializer, before the body, because the sheet and the link
    // are placed in its folder.
    explicit ToolFixture(const std::vector<SoundTableSpec>& tables, const std::string& sheet)
        : archive_(testing::build_retail_like_archive(tables), "client_portal.dat") {
        // The temporary stream closes at the end of the statement, so the sheet is complete before
        // a child reads it.
        std::ofstream(sheet_path(), std::ios::binary) << sheet;
        std::filesystem::create_symlink(STAND_IN_EXE, archive_.directory() / "dotnet");
    }

    // The answer sheet carries the assembly's file name, because its path is what the parity run
    // receives as the terminal assembly.
    [[nodiscard]] std::filesystem::path sheet_path() const { return archive_.directory() / "Loamwright.Terminal.dll"; }
    [[nodiscard]] const std::filesystem::path& archive() const { return archive_.path(); }

    /// Everything found through the variables: no built-in path, HOME or PATH can lend a hand.
    [[nodiscard]] std::vector<std::string> environment(const std::string& mode = "") const {
        // The archive variable has to stay first: the test of missing tools replaces the front
        // entry to swap the archive.
        return {"ZR_BASE_PORTAL_DAT=" + archive().string(), "DOTNET_ROOT=" + archive_.directory().string(),
                "LW_TERMINAL_DLL=" + sheet_path().string(), std::string("HOME=") + no_such_path,
                std::string("PATH=") + no_such_path, "RESOLVE_STAND_IN_MODE=" + mode};
    }

private:
    testing::TempFile archive_;
};

std::string summary_for(const std::vector<SoundTableSpec>& tables) {
    std::size_t hits = 0;
    std::size_t both_none = 0;
    for (const SoundTableSpec& table : tables) {
        for (std::uint32_t event = 0; event <= testing::max_parity_event; ++event) {
            // The conditional selects one of the two counters itself, not a copy, and the
            // increment applies to it.
            ++(table.expected_wave(event) ? hits : both_none);
        }
    }
    // The pair and table counts are literal, so these expectations fit lists of exactly two
    // tables.
    return "[resolve_sound_parity] native vs C# PASS: " + std::to_string(hits) + " hits + " + std::to_string(both_none) +
           " both-None = 410 pairs across 2 tables \u00d7 (204+1) enums\n";
}

std::string wave_text(std::optional<std::uint32_t> wave) {
    return wave ? "Some(" + std::to_string(*wave) + ")" : "None";
}

TEST(ParityCaseCli, AgreementEndsWithTheSummaryLine) {
    const auto tables = testing::retail_like_tables();
    // Sheet and archive come from the same tables, so each answer agrees.
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables));
    const std::string summary = summary_for(tables);
    ASSERT_NE(summary.find(" hits + "), std::string::npos);
    // A tool that writes lower-case hex, CR LF line ends, a banner, an answer to the quit line and
    // a megabyte of standard error agrees all the same.
    for (const char* mode : {"", "lowercase,crlf,banner,stderr-megabyte"}) {
        SCOPED_TRACE(mode);
        const ProgramRun run = run_parity(fixture.environment(mode), "*csharp*");
        EXPECT_EQ(run.exit_code, 0) << run.out;
        // An exact match also shows that the tool's own standard error is not passed on.
        EXPECT_EQ(run.err, summary);
    }
}

TEST(ParityCaseCli, EveryDriftIsWrittenBeforeTheFailure) {
    const auto tables = testing::retail_like_tables();
    // Never returns the correct answer: an id is raised by one and None becomes 0x0A00FFFF, so
    // each of the 410 pairs drifts, including those that resolve to nothing.
    const auto wrong = [](std::uint32_t, std::uint32_t, std::optional<std::uint32_t> correct) {
        return correct ? std::optional<std::uint32_t>(*correct + 1) : std::optional<std::uint32_t>(0x0A00FFFF);
    };
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables, wrong));
    const ProgramRun run = run_parity(fixture.environment(), "*csharp*");
    EXPECT_EQ(run.exit_code, 1);
    // Rebuilt in table and then event order, the order in which the executable asks. For
    // 0x0A000262 a line reads native=Some(167772770) cs=Some(167772771).
    std::string expected;
    for (const SoundTableSpec& table : tables) {
        for (std::uint32_t event = 0; event <= testing::max_parity_event; ++event) {
            const auto native = table.expected_wave(event);
            char head[64];
            std::snprintf(head, sizeof head, "DRIFT: 0x%08X.resolve_sound(0x%02X): native=", table.id, event);
            expected += head + wave_text(native) + " cs=" + wave_text(wrong(table.id, event, native)) +
                        " cs_source=Some(\"answer sheet\")\n";
        }
    }
    EXPECT_EQ(run.err, expected);
    const std::string failure =
        "Failed\n410 drifts (out of 410 pairs). Re-read zrclient:383433 to determine which port broke.\n";
    // The drift list is on standard error, so the first failure on standard output is the final
    // count.
    EXPECT_EQ(failure_message(run).substr(0, failure.size()), failure);
}

TEST(ParityCaseCli, AWaveIdThatDoesNotParseCountsAsNone) {
    const auto tables = testing::retail_like_tables();
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables));
    const ProgramRun run = run_parity(fixture.environment("unparsable"), "*csharp*");
    EXPECT_EQ(run.exit_code, 1);
    // Pairs the reader resolves drift with cs=None; pairs it does not resolve stay both-None.
    std::string expected;
    std::size_t drifts = 0;
    for (const SoundTableSpec& table : tables) {
        for (std::uint32_t event = 0; event <= testing::max_parity_event; ++event) {
            const auto native = table.expected_wave(event);
            // Here None meets None, which counts as agreement and writes no line.
            if (!native) continue;
            char head[64];
            std::snprintf(head, sizeof head, "DRIFT: 0x%08X.resolve_sound(0x%02X): native=", table.id, event);
            expected += head + wave_text(native) + " cs=None cs_source=Some(\"answer sheet\")\n";
            ++drifts;
        }
    }
    EXPECT_EQ(run.err, expected);
    // The count depends on how many events the tables resolve, so it is taken from the loop and
    // not written as 410.
    EXPECT_NE(run.out.find(std::to_string(drifts) + " drifts (out of 410 pairs)."), std::string::npos) << run.out;
}

TEST(ParityCaseCli, AnswersArePairedByPositionOnly) {
    const auto tables = testing::retail_like_tables();
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables));
    const ProgramRun run = run_parity(fixture.environment("swap"), "*csharp*");
    EXPECT_EQ(run.exit_code, 1);
    const auto& first = tables.front();
    // Swapping two equal answers would leave no trace, and the test would prove nothing.
    ASSERT_NE(first.expected_wave(5), first.expected_wave(6)) << "the swapped answers must differ";
    std::string expected;
    // Each event is listed with the other one's wave, as the swapped answers deliver them: event 5
    // is compared with the answer for 6, and the reverse.
    for (const auto& [event, reference] : {std::pair{5u, first.expected_wave(6)}, std::pair{6u, first.expected_wave(5)}}) {
        char head[64];
        std::snprintf(head, sizeof head, "DRIFT: 0x20000001.resolve_sound(0x%02X): native=", event);
        // An answer without a wave has no source text either, hence None in both places.
        expected += head + wave_text(first.expected_wave(event)) + " cs=" + wave_text(reference) + " cs_source=" +
                    (reference ? "Some(\"answer sheet\")" : "None") + "\n";
    }
    EXPECT_EQ(run.err, expected);
    EXPECT_NE(run.out.find("2 drifts (out of 410 pairs). Re-read zrclient:383433 to determine which port broke."),
              std::string::npos)
        << run.out;
}

TEST(ParityCaseCli, ToolFailuresCarryTheirExactMessages) {
    const auto tables = testing::retail_like_tables();
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables));
    struct Case {
        const char* mode;
        std::string expected;
    };
    // The first case fails at the count check, before any pair is compared; the other two fail in
    // running the tool. The numbers are raw wait statuses: exit code 1 is stored in the high byte
    // as 256, while signal 9 appears as 9.
    const std::vector<Case> cases = {
        {"drop-one",
         "Expected equality of these values:\n  answers.size()\n    Which is: 409\n  pairs.size()\n"
         "    Which is: 410\nC# response count 409 != native input count 410\n"},
        {"exit1",
         "Value of: lines\n  Actual: false\nExpected: true\nLW.Terminal: \"LW.Terminal non-zero exit: "
         "ExitStatus(unix_wait_status(256))\\nstderr: boom\\n\"\n"},
        {"signal",
         "Value of: lines\n  Actual: false\nExpected: true\nLW.Terminal: \"LW.Terminal non-zero exit: "
         "ExitStatus(unix_wait_status(9))\\nstderr: \"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const ProgramRun run = run_parity(fixture.environment(c.mode), "*csharp*");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "") << "nothing is compared, so no drift line is written";
        EXPECT_EQ(failure_message(run).substr(0, c.expected.size()), c.expected) << run.out;
    }

    // Whether the whole batch still fits into the pipe before the tool closes its input is a race
    // between the two processes; either way the run fails with one of these two messages.
    const ProgramRun closed = run_parity(fixture.environment("close-input-early"), "*csharp*");
    EXPECT_EQ(closed.exit_code, 1);
    // Both outcomes are searched for in the whole message, because the race decides which check
    // fails first.
    const std::string message = failure_message(closed);
    EXPECT_TRUE(message.find("LW.Terminal: \"write stdin: Broken pipe\"") != std::string::npos ||
                message.find("C# response count 0 != native input count 410") != std::string::npos)
        << closed.out;
}

TEST(ParityCaseCli, MissingToolsSkipBeforeTheArchiveIsOpened) {
    const auto tables = testing::retail_like_tables();
    ToolFixture fixture(tables, testing::reference_answer_sheet(tables));
    // The archive "found" is a folder: opening it would fail, so a pass proves it was not opened.
    const std::string unreadable = "ZR_BASE_PORTAL_DAT=" + fixture.archive().parent_path().string();
    const std::string nowhere = no_such_path;

    // DOTNET_ROOT is left out and PATH leads nowhere, so the search for the host is the first to
    // fail.
    const ProgramRun no_host = run_parity({unreadable, "HOME=" + nowhere, "PATH=" + nowhere}, "*csharp*");
    EXPECT_EQ(no_host.exit_code, 0) << no_host.out;
    EXPECT_EQ(no_host.err, "SKIP \u2014 no `dotnet` on PATH or $DOTNET_ROOT\n");

    // The host can be found now and only the assembly is missing, which shows that the two are
    // looked for in turn, each with its own line.
    const ProgramRun no_assembly =
        run_parity({unreadable, "DOTNET_ROOT=" + fixture.archive().parent_path().string(),
                    "LW_TERMINAL_DLL=" + nowhere, "HOME=" + nowhere, "PATH=" + nowhere},
                   "*csharp*");
    EXPECT_EQ(no_assembly.exit_code, 0) << no_assembly.out;
    EXPECT_EQ(no_assembly.err,
              "SKIP \u2014 Loamwright.Terminal.dll not built. Run `dotnet build -c Release "
              "Loamwright.Terminal/Loamwright.Terminal.csproj`.\n");

    // The counter-check: with both tools present, the same folder does fail to open, so the two
    // passes above come from the order of the steps and not from a harmless path.
    std::vector<std::string> with_tools = fixture.environment();
    with_tools.front() = unreadable;
    const ProgramRun opened = run_parity(with_tools, "*csharp*");
    EXPECT_EQ(opened.exit_code, 1);
    EXPECT_NE(opened.out.find("open retail dat: BinRead(Is a directory\n"), std::string::npos) << opened.out;
}

TEST(ParityCaseCli, TheBundledDemoRunsEveryCaseForReal) {
    const std::string bundled = BUNDLED_DIR;
    // No filter is given, so all three cases run against the bundled files, with HOME and PATH
    // leading nowhere.
    const ProgramRun run =
        run_parity({"ZR_BASE_PORTAL_DAT=" + bundled + "/client_portal.dat", "DOTNET_ROOT=" + bundled,
                    "LW_TERMINAL_DLL=" + bundled + "/Loamwright.Terminal.dll", "HOME=" + std::string(no_such_path),
                    "PATH=" + std::string(no_such_path)});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // The summary alone means that no case skipped. The counts come from the retail-like tables,
    // so the bundled archive has to give the same numbers of hits and empty results.
    EXPECT_EQ(run.err, summary_for(testing::retail_like_tables()));
    EXPECT_NE(run.out.find("[  PASSED  ] 3 tests."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ondrelmoor_dat
