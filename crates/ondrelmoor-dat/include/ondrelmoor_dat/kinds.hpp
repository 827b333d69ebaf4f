// What a record holds, guessed from its bytes: a sound, an image, a sound table. Front ends use
// the guess to name files (`0x0A000262.wav`) and to show a kind column; it is never an error.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ondrelmoor_dat {

/// One kind a record may be: its name (`wav`, shown in listings and JSON), the extension files
/// of it get (without the dot), and the test on a record's id and decoded bytes.
struct RecordKind {
    std::string_view name;
    std::string_view extension;
    bool (*matches)(std::uint32_t id, std::span<const std::uint8_t> bytes);
};

/// The kind of a record no rule recognises: `unknown`, extension `bin`.
inline constexpr RecordKind unknown_kind{"unknown", "bin", nullptr};

/// The kinds the library knows, in the order they are tried: `wav` (RIFF/WAVE), `ogg`, `dds`,
/// `png`, `jpeg`, `bmp`, and `sound_table` (an id of type 0x20 whose bytes parse as a sound
/// table). A caller with kinds of its own puts them in a table of its own, before or after these.
[[nodiscard]] std::span<const RecordKind> builtin_kinds();

/// The first kind of `table` whose test the record passes, else `unknown_kind`.
[[nodiscard]] const RecordKind& guess_kind(std::uint32_t id, std::span<const std::uint8_t> bytes,
                                           std::span<const RecordKind> table = builtin_kinds());

}  // namespace ondrelmoor_dat
