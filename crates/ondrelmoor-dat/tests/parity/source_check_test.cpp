// The source check on windows, fragments and markers.
#include "parity/source_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace resolve_sound_parity {
namespace {

// These texts are written out again instead of being taken from the checker, so a change of
// wording there shows up as a failure here.
constexpr std::string_view lookup_message =
    "resolveSoundFirst must read `self.sounds.get(&sound_enum)` \xE2\x80\x94 body:";
constexpr std::string_view first_message = "resolveSoundFirst must call `.first()` \xE2\x80\x94 body:";
constexpr std::string_view wave_message = "resolveSoundFirst must return `wave_did` \xE2\x80\x94 body:";
constexpr std::string_view missing_message = "`resolve_sound_first` must exist in apps/ondrelmoor-web/src/lib";

const std::string good_function =
    "pub fn resolve_sound_first(&self, sound_enum: u32) -> Option<u32> {\n"
    "    self.sounds.get(&sound_enum).and_then(|list| list.first()).map(|entry| entry.wave_did)\n"
    "}\n";

// Mirrors the checker's layout: the message, one newline, then the window byte for byte with
// nothing added after it.
std::string failure(std::string_view message, std::string_view window) {
    return std::string(message) + "\n" + std::string(window);
}

TEST(SourceCheck, MessagesNameTheFirstMissingFragmentAndCarryTheWindow) {
    struct Case {
        std::string name;
        std::string source;
        std::optional<std::string> expected;
    };
    // Each of the three sources lacks exactly one fragment, so the message shows which test fired.
    // The function's own name ends in "_first()", which does not satisfy ".first()" because of the
    // leading dot.
    const std::string no_lookup = "pub fn resolve_sound_first() { x.first().wave_did }";
    const std::string no_first = "pub fn resolve_sound_first() { self.sounds.get(&sound_enum)?[0].wave_did }";
    const std::string no_wave = "pub fn resolve_sound_first() { self.sounds.get(&sound_enum)?.first()?.id }";
    // The window is cut by length, not by braces: a good function close behind a bad one makes the
    // check pass, while 600 newlines between them push it out. In that case the expected window is
    // the bad function filled up with newlines to 600 bytes.
    const Case cases[] = {
        {"all present", "// binding\n" + good_function + "// more\n", std::nullopt},
        {"fragments in another order",
         "pub fn resolve_sound_first() { let w = |e: &E| e.wave_did; self.sounds.get(&sound_enum)?.first().map(w) }",
         std::nullopt},
        {"lookup missing", "use x;\n" + no_lookup, failure(lookup_message, no_lookup)},
        {"nothing present names the lookup", "pub fn resolve_sound_first() {}",
         failure(lookup_message, "pub fn resolve_sound_first() {}")},
        {"first missing", no_first + "\n", failure(first_message, no_first + "\n")},
        {"wave_did missing", no_wave, failure(wave_message, no_wave)},
        {"later text inside the window counts", no_wave + "\n" + good_function, std::nullopt},
        {"only the first marker counts", no_wave + std::string(600, '\n') + good_function,
         failure(wave_message, no_wave + std::string(600 - no_wave.size(), '\n'))},
        {"no marker", "fn resolve_sound_first() {}", std::string(missing_message)},
        {"two blanks after fn", "pub fn  resolve_sound_first(&self) { self.sounds.get(&sound_enum).first().wave_did }",
         std::string(missing_message)},
        {"other case", "pub fn Resolve_Sound_First(&self) { self.sounds.get(&sound_enum).first().wave_did }",
         std::string(missing_message)},
        {"empty text", "", std::string(missing_message)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_resolve_sound_first_source(c.source), c.expected);
    }
}

// The marker at offset 0 of `source` so that window offsets are text offsets.
std::string padded_to(std::string source, std::size_t size) {
    // A resize also truncates, so the text passed in must not be longer than the size asked for,
    // or its fragments would be cut off.
    source.resize(size, ' ');
    return source;
}

TEST(SourceCheck, WindowIsSixHundredBytesFromTheMarker) {
    // The head holds the lookup and ".first()" but not "wave_did", so the position of that last
    // fragment alone decides the result.
    const std::string head = "pub fn resolve_sound_first() { self.sounds.get(&sound_enum).first() ";

    // "wave_did" at 592..600 lies inside; at 593..601 it crosses the end and counts as missing.
    EXPECT_EQ(check_resolve_sound_first_source(padded_to(head, 592) + "wave_did tail"), std::nullopt);
    const std::string crossing = padded_to(head, 593) + "wave_did tail";
    // The window keeps the seven bytes "wave_di" and loses the final "d"; the message is expected
    // to show that cut text.
    EXPECT_EQ(check_resolve_sound_first_source(crossing), failure(wave_message, crossing.substr(0, 600)));
}

TEST(SourceCheck, WindowNeverSplitsACharacter) {
    const std::string head = "pub fn resolve_sound_first() { self.sounds.get(&sound_enum).first() ";
    struct Case {
        std::string name;
        std::size_t at;
        std::string_view character;
        std::size_t window;
    };
    // Here `at` is the offset where the character starts and `window` the expected length. Two
    // bytes at 599 would end at 601, so the cut moves back to 599; two bytes at 598 end exactly at
    // 600 and stay.
    const Case cases[] = {
        {"two bytes across", 599, "\xC3\xA9", 599},
        {"three bytes across", 598, "\xE2\x82\xAC", 598},
        {"four bytes across", 597, "\xF0\x9D\x84\x9E", 597},
        {"four bytes, last byte past", 599, "\xF0\x9D\x84\x9E", 599},
        {"two bytes ending at 600", 598, "\xC3\xA9", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In every case "wave_did" begins beyond byte 600, so the check fails and its message
        // reveals where the window was cut.
        const std::string source = padded_to(head, c.at) + std::string(c.character) + " wave_did";
        EXPECT_EQ(check_resolve_sound_first_source(source), failure(wave_message, source.substr(0, c.window)));
    }

    // The cut only shortens the window; with the fragments inside, the check still passes.
    const std::string passing = padded_to(head + "wave_did ", 599) + "\xC3\xA9";
    // The source is 601 bytes long and its window is cut to 599, well behind the last fragment.
    EXPECT_EQ(check_resolve_sound_first_source(passing), std::nullopt);
}

}  // namespace
}  // namespace resolve_sound_parity
