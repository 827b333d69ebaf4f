// Record kinds by their leading bytes, as the common formats define them.
#include "ondrelmoor_dat/kinds.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "ondrelmoor_dat/describe.hpp"
#include "ondrelmoor_dat/file_type/sound_table.hpp"

namespace ondrelmoor_dat {

namespace {

// True only if the whole of `magic` lies inside `bytes`, so a record too short for it, or an empty
// one, is no match.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    // The first test keeps the subtraction from wrapping: with 3 bytes and `at` 8, 3 - 8 would be
    // a huge unsigned number.
    if (bytes.size() < at || bytes.size() - at < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_wave(std::uint32_t, std::span<const std::uint8_t> bytes) {
    // RIFF is a container for other formats too, so the form type at byte 8 decides; bytes 4 to 7
    // hold a size that varies.
    return starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WAVE");
}
bool is_ogg(std::uint32_t, std::span<const std::uint8_t> bytes) { return starts_with(bytes, 0, "OggS"); }
bool is_dds(std::uint32_t, std::span<const std::uint8_t> bytes) { return starts_with(bytes, 0, "DDS "); }
bool is_png(std::uint32_t, std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, 0, "\x89PNG\r\n\x1a\n");
}
bool is_jpeg(std::uint32_t, std::span<const std::uint8_t> bytes) { return starts_with(bytes, 0, "\xFF\xD8\xFF"); }

// "BM" alone starts too much text to mean a bitmap: the info header's size, at byte 14, must be
// one that a bitmap format version defines.
bool is_bmp(std::uint32_t, std::span<const std::uint8_t> bytes) {
    // 18 bytes are the fewest that hold the four read below, at 14 to 17.
    if (!starts_with(bytes, 0, "BM") || bytes.size() < 18) return false;
    // Little-endian: 28 00 00 00 in hex gives 40, which is in the list.
    const std::uint32_t info_size = std::uint32_t{bytes[14]} | std::uint32_t{bytes[15]} << 8 |
                                    std::uint32_t{bytes[16]} << 16 | std::uint32_t{bytes[17]} << 24;
    constexpr std::array<std::uint32_t, 6> info_sizes{12, 40, 52, 56, 108, 124};
    return std::ranges::find(info_sizes, info_size) != info_sizes.end();
}

constexpr std::uint8_t sound_table_type = 0x20;

bool is_sound_table(std::uint32_t id, std::span<const std::uint8_t> bytes) {
    // The id is tested first, so other types never pay for the unpacking.
    return type_of(id) == sound_table_type && SoundTable::unpack(bytes).has_value();
}

constexpr std::array builtin{
    RecordKind{"wav", "wav", is_wave},   RecordKind{"ogg", "ogg", is_ogg},
    RecordKind{"dds", "dds", is_dds},    RecordKind{"png", "png", is_png},
    RecordKind{"jpeg", "jpg", is_jpeg},  RecordKind{"bmp", "bmp", is_bmp},
    RecordKind{"sound_table", "sound_table", is_sound_table},
};

}  // namespace

std::span<const RecordKind> builtin_kinds() { return builtin; }

// The first match in `table` order wins, and entries without a predicate are skipped. The result
// refers into `table`, or to `unknown_kind`, so the table's storage must outlive it.
const RecordKind& guess_kind(std::uint32_t id, std::span<const std::uint8_t> bytes, std::span<const RecordKind> table) {
    for (const RecordKind& kind : table) {
        if (kind.matches != nullptr && kind.matches(id, bytes)) return kind;
    }
    return unknown_kind;
}

}  // namespace ondrelmoor_dat
