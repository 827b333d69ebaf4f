// Ids, ranges and types as the tool accepts and prints them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// File ids, sound events and types as users type them: `0x0A000100` or `0X0a000100` or decimal,
// an inclusive range `0x0A000100-0x0A0001FF`, and lists of those read from a file.
namespace ondrelmoor_cli {

/// A 32-bit number in hexadecimal with a 0x or 0X prefix, or in decimal; nothing else (no sign,
/// no spaces, nothing beyond 32 bits).
[[nodiscard]] std::optional<std::uint32_t> parse_number(std::string_view text);

/// A type, the top byte of an id: a number as above that fits in 8 bits.
[[nodiscard]] std::optional<std::uint8_t> parse_type(std::string_view text);
/// The --type option: `type` stays empty for an empty text; false, after a diagnostic, when the
/// text is not a type.
[[nodiscard]] bool read_type_option(const std::string& text, std::optional<std::uint8_t>& type);

/// An inclusive range of ids; a single id is a range of one.
struct IdRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    [[nodiscard]] bool single() const { return first == last; }
    [[nodiscard]] bool contains(std::uint32_t id) const { return first <= id && id <= last; }
};

[[nodiscard]] std::optional<IdRange> parse_id_or_range(std::string_view text);

/// The ids or ranges given as arguments, then those of `ids_from` (a file with one id or range a
/// line, blank lines skipped; `-` reads standard input; empty: none), in the order given. The
/// error is a one-line usage message.
[[nodiscard]] std::expected<std::vector<IdRange>, std::string> parse_id_list(std::span<const std::string> arguments,
                                                                           const std::string& ids_from);

}  // namespace ondrelmoor_cli
