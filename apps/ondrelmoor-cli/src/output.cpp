// Standard output and error of the tool: diagnostics, JSON lines, exit statuses.
#include "output.hpp"

#include <cstdio>
#include <iostream>
#include <system_error>

#include "standard_output.hpp"

namespace ondrelmoor_cli {

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is not one (overlong
// forms and surrogates included).
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
    }
    return length;
}

// Escapes as the library's messages do: \n, \r, \t, \u{1b} for other control characters (C1
// included), \xff for a byte that is not UTF-8; with `quote`, also the quote and the backslash.
std::string escaped(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    char buffer[16];
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text.front());
        std::size_t length = 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else if (quote != 0 && (c == static_cast<unsigned char>(quote) || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((length = utf8_length(text)) == 0) {
            length = 1;
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c));
            out += buffer;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F) {  // U+0080 to U+009F
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(text[1]) & 0xFFu);
            out += buffer;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace

std::string in_quotes(std::string_view text) { return "'" + escaped(text, '\'') + "'"; }

std::string printable(std::string_view text) { return escaped(text, 0); }

void diagnose(std::string_view message) {
    std::cout.flush();  // keeps the order of the two streams when both go to one place
    std::cerr << program_name << ": " << printable(message) << '\n';
}

void diagnose(std::string_view archive, std::string_view message) {
    std::cout.flush();
    std::cerr << program_name << ": " << printable(archive) << ": " << printable(message) << '\n';
}

void say(std::string_view line) {
    std::cout.flush();
    std::cerr << printable(line) << '\n';
}

std::string count_of(std::uint64_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

void print_json_line(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

bool finish_standard_output() {
    std::cout.flush();
    if (std::cout.good()) return true;
    const int error_number = standard_output_error();
    diagnose("cannot write to standard output" +
             (error_number != 0 ? ": " + std::generic_category().message(error_number) : std::string()));
    return false;
}

}  // namespace ondrelmoor_cli
