// The reference tool's request and answer lines.
#include "parity/terminal_protocol.hpp"

#include <charconv>

#include "parity/utf8.hpp"

namespace resolve_sound_parity {

std::string format_resolve_request(std::uint32_t sound_table_did, std::uint32_t sound_enum) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string line = R"({"command":"quenderil-resolve-sound","soundTableDid":"0x)";
    // Going from the top four bits down gives the most significant digit first and keeps leading
    // zeros, so 0xA8 becomes "000000A8".
    for (int shift = 28; shift >= 0; shift -= 4) line += hex_digits[(sound_table_did >> shift) & 0xFu];
    line += R"(","sound":)";
    // Ten characters hold the largest value, 4294967295, so the conversion cannot run out of room
    // and its error code needs no look. No terminator is written, hence the append up to `end`.
    char decimal[10];
    const auto end = std::to_chars(decimal, decimal + sizeof decimal, sound_enum).ptr;
    line.append(decimal, end);
    line += '}';
    return line;
}

std::string build_terminal_payload(std::span<const std::string> requests) {
    // The extra byte per line is its newline. The sum is exact, so the appends below never
    // reallocate.
    std::size_t size = quit_line.size() + 1;
    for (const std::string& request : requests) size += request.size() + 1;
    std::string payload;
    payload.reserve(size);
    for (const std::string& request : requests) {
        payload += request;
        payload += '\n';
    }
    payload += quit_line;
    payload += '\n';
    return payload;
}

std::vector<std::string> split_response_lines(std::string_view raw_stdout) {
    // `rest` and each `line` are views into this string, so it must stay alive and unchanged until
    // the lines have been copied out.
    const std::string text = decode_utf8_lossy(raw_stdout);
    const std::string_view rest = text;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('\n', start);
        // A last line without a newline runs to the end of the text; `start` then becomes size + 1
        // and the loop stops.
        if (end == std::string_view::npos) end = rest.size();
        if (const std::string_view line = trim_white_space(rest.substr(start, end - start)); !line.empty()) {
            lines.emplace_back(line);
        }
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> select_resolve_answers(const std::vector<std::string>& lines) {
    std::vector<std::string_view> answers;
    for (const std::string& line : lines) {
        // A line without the field yields nullopt, which compares unequal to the command, so
        // banners drop out here.
        if (extract_string_field(line, "command") == resolve_command) answers.emplace_back(line);
    }
    return answers;
}

std::optional<std::string> extract_string_field(std::string_view line, std::string_view key) {
    // The opening quote keeps "command" from matching inside "subcommand". The colon must follow
    // the closing quote directly; a blank between them means no match.
    std::string pattern;
    pattern.reserve(key.size() + 3);
    pattern += '"';
    pattern += key;
    pattern += "\":";
    const std::size_t found = line.find(pattern);
    if (found == std::string_view::npos) return std::nullopt;

    const std::string_view value = trim_start_white_space(line.substr(found + pattern.size()));
    if (value.starts_with("null") || !value.starts_with('"')) return std::nullopt;
    // Starting at 1 steps over the opening quote. For `""` the closing quote is at 1, and the
    // result is an empty string, not nullopt.
    const std::size_t closing = value.find('"', 1);
    if (closing == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(1, closing - 1));
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    // The order of the two steps matters: "0x+1F" is accepted, while "+0x1F" stops at the "x".
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;

    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Checked before the shift, which would push the top four bits out: 0x0FFFFFFF can take
        // one more digit, 0x10000000 cannot. Leading zeros leave the value at 0, so the length of
        // the text is not limited.
        if (value > 0x0FFF'FFFFu) return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

}  // namespace resolve_sound_parity
