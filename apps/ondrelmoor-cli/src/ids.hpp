// Ids, ranges and types as the tool accepts them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File ids, sound events and types as users type them: `0x0A000100` or `0X0a000100` or decimal,
// an inclusive range `0x0A000100-0x0A0001FF`, and lists of those read from a file. Each reader
// gives the value or the one-line usage message that says what is wrong with the text.
namespace ondrelmoor_cli {

/// An inclusive range of ids; a single id is a range of one.
struct IdRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    [[nodiscard]] bool single() const { return first == last; }
    [[nodiscard]] bool contains(std::uint32_t id) const { return first <= id && id <= last; }
};

/// A line of an id list longer than this is refused: the longest id or range is 21 characters,
/// and an endless line must not grow without bound.
inline constexpr std::size_t max_id_line = 256;

/// An id or a sound event: a 32-bit number in hexadecimal with a 0x or 0X prefix, or in
/// decimal; nothing else (no sign, no spaces).
[[nodiscard]] std::expected<std::uint32_t, std::string> read_id(std::string_view text);
/// A type, the top byte of an id: a number as above that fits in 8 bits.
[[nodiscard]] std::expected<std::uint8_t, std::string> read_type(std::string_view text);
/// An id, or an inclusive range FIRST-LAST whose first id is not above its last.
[[nodiscard]] std::expected<IdRange, std::string> read_id_or_range(std::string_view text);

/// The ids or ranges given as arguments, then those of `ids_from` (a file with one id or range a
/// line, blank lines and spaces around an id skipped; `-` reads standard input; empty: none), in
/// the order given.
[[nodiscard]] std::expected<std::vector<IdRange>, std::string> read_id_list(std::span<const std::string> arguments,
                                                                          const std::string& ids_from);

}  // namespace ondrelmoor_cli
