// The reference tool's request and answer lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The line protocol of the reference tool (LW.Terminal): JSON requests, one per line, and
// response lines from which single string fields are read without a JSON parser.
namespace resolve_sound_parity {

/// The "command" value that marks a resolve request and its answer.
inline constexpr std::string_view resolve_command = "quenderil-resolve-sound";
inline constexpr std::string_view quit_line = R"({"command":"quit"})";

/// {"command":"quenderil-resolve-sound","soundTableDid":"0x200000A8","sound":17}: the table as
/// eight upper-case hex digits, the event in decimal; 75 bytes plus the event's digit count.
[[nodiscard]] std::string format_resolve_request(std::uint32_t sound_table_did, std::uint32_t sound_enum);

/// Each request followed by "\n", then the quit line and "\n"; nothing else.
[[nodiscard]] std::string build_terminal_payload(std::span<const std::string> requests);

/// The response lines of the tool's raw standard output: decoded as UTF-8 with U+FFFD for each
/// ill-formed sequence, split at each "\n", each line trimmed of Unicode white space (so "\r\n"
/// ends a line like "\n"), empty lines dropped; in output order.
[[nodiscard]] std::vector<std::string> split_response_lines(std::string_view raw_stdout);

/// The lines whose "command" field is exactly `resolve_command`, in order, as views into `lines`,
/// which must outlive the result.
[[nodiscard]] std::vector<std::string_view> select_resolve_answers(const std::vector<std::string>& lines);
std::vector<std::string_view> select_resolve_answers(std::vector<std::string>&&) = delete;

/// The text of the first `"key":` in `line` when a quoted value follows (white space before the
/// value is skipped): the bytes up to the next double quote, verbatim, escapes not interpreted.
/// Nothing for a missing key, null, an unquoted value or an unterminated one. The match is a plain
/// byte search, so it may land inside a nested object or inside another field's text.
[[nodiscard]] std::optional<std::string> extract_string_field(std::string_view line, std::string_view key);

/// An unsigned 32-bit hex number with an optional "0x"/"0X" prefix and then an optional "+";
/// leading zeros are allowed. Nothing for no digits, any other character, or a value above
/// 0xFFFFFFFF.
[[nodiscard]] std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

}  // namespace resolve_sound_parity
