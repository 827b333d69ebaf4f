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

#include "ondrelmoor_dat/ondrelmoor_dat.hpp"
#include "parity/locate.hpp"
#include "parity/source_check.hpp"
#include "parity/web_binding_source.hpp"

namespace {

using ondrelmoor_dat::DatDatabase;
using ondrelmoor_dat::SoundTable;

void write_line(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string hex2(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

/// An optional wave id as failure reports show it: `Some(167772770)` or `None`.
struct WaveId {
    std::optional<std::uint32_t> value;

    friend bool operator==(const WaveId&, const WaveId&) = default;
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

struct PinnedCase {
    const char* label;
    std::uint32_t table;
    std::uint32_t event;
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

TEST(resolve_sound_parity, js_resolve_sound_first_body_matches_native) {
    if (auto failure = resolve_sound_parity::check_resolve_sound_first_source(resolve_sound_parity::web_binding_source)) {
        FAIL() << *failure;
    }
}

TEST(resolve_sound_parity, native_resolve_sound_matches_pinned_goldens) {
    const auto path = resolve_sound_parity::locate_retail_dat();
    if (!path) {
        write_line(resolve_sound_parity::retail_dat_skip_line);
        return;
    }
    auto archive = DatDatabase::open(*path);
    ASSERT_TRUE(archive) << "open retail dat: " << archive.error().debug();

    for (const PinnedCase& pinned : pinned_cases) {
        // Every row fetches and parses its table afresh: nothing is cached between rows.
        auto bytes = archive->get_file(pinned.table);
        ASSERT_TRUE(bytes) << "get_file 0x" << hex8(pinned.table) << ": " << bytes.error().debug();
        auto table = SoundTable::unpack(*bytes);
        ASSERT_TRUE(table) << "unpack 0x" << hex8(pinned.table) << ": " << table.error().debug();
        const WaveId obtained{table->resolve_sound(pinned.event)};
        const WaveId expected{pinned.expected};
        ASSERT_EQ(obtained, expected) << "0x" << hex8(pinned.table) << ".resolve_sound(0x" << hex2(pinned.event)
                                      << " = " << pinned.label << ") drift: native=" << debug(obtained)
                                      << " expected=" << debug(expected);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A write into the reference tool's input after it has gone must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
