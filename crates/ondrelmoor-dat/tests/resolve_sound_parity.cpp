// The verification executable: checks the library's sound resolution against pinned answers of
// the retail portal archive, against the reference tool, and checks that the web binding is
// written to resolve the same way. Cases whose outside resource is missing write one SKIP line
// to standard error and pass.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ondrelmoor_dat/ondrelmoor_dat.hpp"
#include "parity/locate.hpp"
#include "parity/source_check.hpp"
#include "parity/terminal_client.hpp"
#include "parity/web_binding_source.hpp"

namespace {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::SoundTable;

// Compares the library's sound resolution with two outside authorities and checks the web
// binding's source text. The pinned case looks up six fixed answers in the retail archive. The
// full case resolves 205 events in each of two tables, sends the same questions to the reference
// tool in one batch, and matches the answers by position into hits, both-None pairs and drifts.
// Skip, drift and summary lines go to standard error through this function, apart from the test
// framework's own report on standard output.
void write_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

// Eight upper-case digits with leading zeros; sixteen bytes leave room for them and the
// terminator.
std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Two is a minimum width: 5 gives 05, but 0xFFFFFFFF still prints its eight digits.
std::string hex2(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

/// An optional wave id as failure reports show it: `Some(167772770)` or `None`.
struct WaveId {
    std::optional<std::uint32_t> value;

    // Two empty ids are equal, so a pinned None matches a native None.
    friend bool operator==(const WaveId&, const WaveId&) = default;
    // The test framework prints values through this operator, so a failed comparison shows the id
    // in decimal, as in Some(167772770) for 0x0A000262.
    friend std::ostream& operator<<(std::ostream& out, const WaveId& wave) {
        if (!wave.value) return out << "None";
        return out << "Some(" << *wave.value << ")";
    }
};

std::string debug(const WaveId& wave) {
    std::ostringstream out;
    out << wave;
    return out.str();
}

// Text is quoted and escaped, so an empty string stays distinct from None.
std::string debug(const std::optional<std::string>& text) {
    return text ? "Some(" + ondrelmoor_dat::debug_quote(*text) + ")" : "None";
}

struct PinnedCase {
    const char* label;
    std::uint32_t table;
    std::uint32_t event;
    // No value means that the event must resolve to nothing; it does not switch the check off.
    std::optional<std::uint32_t> expected;
};

constexpr PinnedCase pinned_cases[] = {
    {"ShieldUp", 0x20000001, 0x58, 0x0A000262},
    {"EnchantDown", 0x20000001, 0x5B, 0x0A000274},
    {"Ambient1", 0x20000001, 0x46, std::nullopt},
    {"Invalid", 0x20000001, 0xFFFFFFFF, std::nullopt},
    {"Swoosh2", 0x200000A8, 0x1F, 0x0A000519},
    {"Ambient1", 0x200000A8, 0x46, std::nullopt},
};

// Needs neither archive nor tool, since the source text is part of the executable. The check
// returns a message only when it finds a mismatch.
TEST(resolve_sound_parity, js_resolve_sound_first_body_matches_native) {
    if (auto failure = resolve_sound_parity::check_resolve_sound_first_source(resolve_sound_parity::web_binding_source)) {
        FAIL() << *failure;
    }
}

TEST(resolve_sound_parity, native_resolve_sound_matches_pinned_goldens) {
    // A missing archive ends the case as passed, not as skipped in the framework's sense; the line
    // on standard error is the only sign.
    const auto path = resolve_sound_parity::locate_retail_dat();
    if (!path) {
        write_line(resolve_sound_parity::retail_dat_skip_line);
        return;
    }
    auto archive = DatDatabase::open(*path);
    ASSERT_TRUE(archive) << "open retail dat: " << archive.error().debug();

    // The first failing row ends the test, so later rows go unchecked in that run.
    for (const PinnedCase& pinned : pinned_cases) {
        // Every row fetches and parses its table afresh: nothing is cached between rows.
        auto bytes = archive->get_file(pinned.table);
        ASSERT_TRUE(bytes) << "get_file 0x" << hex8(pinned.table) << ": " << bytes.error().debug();
        auto table = SoundTable::unpack(*bytes);
        ASSERT_TRUE(table) << "unpack 0x" << hex8(pinned.table) << ": " << table.error().debug();
        const WaveId obtained{table->resolve_sound(pinned.event)};
        const WaveId expected{pinned.expected};
        // The framework prints the names of the compared variables, and the command-line tests
        // expect that text, so renaming them changes the expected messages.
        ASSERT_EQ(obtained, expected) << "0x" << hex8(pinned.table) << ".resolve_sound(0x" << hex2(pinned.event)
                                      << " = " << pinned.label << ") drift: native=" << debug(obtained)
                                      << " expected=" << debug(expected);
    }
}

constexpr std::uint32_t sound_table_ids[] = {0x20000001, 0x200000A8};
// The highest event asked for, inclusive, hence the + 1 wherever events are counted.
constexpr std::uint32_t max_sound_enum = 204;

// What was asked and what the library answered. The entry at index k belongs to the request at
// index k.
struct ParityPair {
    std::uint32_t table;
    std::uint32_t event;
    WaveId native;
};

struct DriftRecord {
    std::uint32_t table;
    std::uint32_t event;
    WaveId native;
    WaveId reference;
    std::optional<std::string> reference_source;
};

// Gives, for example, DRIFT: 0x20000001.resolve_sound(0x58): native=Some(167772770) cs=None
// cs_source=None.
std::string drift_line(const DriftRecord& drift) {
    return "DRIFT: 0x" + hex8(drift.table) + ".resolve_sound(0x" + hex2(drift.event) + "): native=" + debug(drift.native) +
           " cs=" + debug(drift.reference) + " cs_source=" + debug(drift.reference_source);
}

TEST(resolve_sound_parity, native_vs_csharp_full_enum_cardinality) {
    using namespace resolve_sound_parity;
    const auto path = locate_retail_dat();
    if (!path) {
        write_line(retail_dat_skip_line);
        return;
    }
    // The tool is looked for before the archive is opened, so that a machine without it passes
    // even when its archive is unreadable.
    const auto dotnet = locate_dotnet();
    if (!dotnet) {
        write_line(dotnet_skip_line);
        return;
    }
    const auto terminal_dll = locate_terminal_dll();
    if (!terminal_dll) {
        write_line(terminal_dll_skip_line);
        return;
    }
    auto archive = DatDatabase::open(*path);
    ASSERT_TRUE(archive) << "open retail dat: " << archive.error().debug();

    // 2 tables times 205 events, 410 pairs.
    constexpr std::size_t pair_count = std::size(sound_table_ids) * (max_sound_enum + 1);
    std::vector<ParityPair> pairs;
    std::vector<std::string> requests;
    pairs.reserve(pair_count);
    requests.reserve(pair_count);
    for (const std::uint32_t table_id : sound_table_ids) {
        auto bytes = archive->get_file(table_id);
        ASSERT_TRUE(bytes) << "get_file 0x" << hex8(table_id) << ": " << bytes.error().debug();
        auto table = SoundTable::unpack(*bytes);
        ASSERT_TRUE(table) << "unpack 0x" << hex8(table_id) << ": " << table.error().debug();
        for (std::uint32_t event = 0; event <= max_sound_enum; ++event) {
            // Pair and request are added together, so both lists keep the same order; the matching
            // below depends on it.
            pairs.push_back({table_id, event, WaveId{table->resolve_sound(event)}});
            requests.push_back(format_resolve_request(table_id, event));
        }
    }

    const auto lines = run_terminal_batch(*dotnet, *terminal_dll, requests);
    ASSERT_TRUE(lines) << "LW.Terminal: " << ondrelmoor_dat::debug_quote(lines.error());
    // The answers are views into the lines, which therefore have to stay alive until the
    // comparison ends.
    const std::vector<std::string_view> answers = select_resolve_answers(*lines);
    // Must come before the loop, which indexes the answers by pair number; one missing answer
    // would also shift the ones after it.
    ASSERT_EQ(answers.size(), pairs.size())
        << "C# response count " << answers.size() << " != native input count " << pairs.size();

    // Answers pair with questions by position only; an answer's own table and event are not read.
    std::size_t hits = 0;
    std::size_t both_none = 0;
    std::vector<DriftRecord> drifts;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const ParityPair& pair = pairs[k];
        const auto wave_text = extract_string_field(answers[k], "waveDid");
        // A missing field, a bare null and text that is not a hex id all end up as None.
        const WaveId reference{wave_text ? parse_hex_u32(*wave_text) : std::nullopt};
        // The value test keeps two empty ids out of the hits, although they compare equal; the
        // next branch counts them.
        if (pair.native.value && pair.native == reference) {
            ++hits;
        } else if (!pair.native.value && !reference.value) {
            ++both_none;
        } else {
            drifts.push_back({pair.table, pair.event, pair.native, reference, extract_string_field(answers[k], "source")});
        }
    }

    // Every drift is written before the test fails, so one run shows the full list.
    if (!drifts.empty()) {
        for (const DriftRecord& drift : drifts) write_line(drift_line(drift));
        FAIL() << drifts.size() << " drifts (out of " << pairs.size()
               << " pairs). Re-read zrclient:383433 to determine which port broke.";
    }
    write_line("[resolve_sound_parity] native vs C# PASS: " + std::to_string(hits) + " hits + " +
               std::to_string(both_none) + " both-None = " + std::to_string(pairs.size()) + " pairs across " +
               std::to_string(std::size(sound_table_ids)) + " tables \u00d7 (" + std::to_string(max_sound_enum) +
               "+1) enums");
}

}  // namespace

int main(int argc, char** argv) {
    // A write into the reference tool's input after it has gone must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Takes the framework's own flags out of the arguments, among them the filter that the
    // command-line tests use to pick cases.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
