// Parsing ids, ranges, types and id lists from the command line.
#include "ids.hpp"

#include <charconv>
#include <fstream>
#include <iostream>
#include <limits>

#include "output.hpp"
#include "platform.hpp"

namespace ondrelmoor_cli {

std::optional<std::uint32_t> parse_number(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // from_chars would take a leading minus sign; ids have none.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint8_t> parse_type(std::string_view text) {
    const auto value = parse_number(text);
    if (!value || *value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

std::optional<IdRange> parse_id_or_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const auto id = parse_number(text);
        if (!id) return std::nullopt;
        return IdRange{*id, *id};
    }
    const auto first = parse_number(text.substr(0, dash));
    const auto last = parse_number(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return IdRange{*first, *last};
}

namespace {

std::string_view trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

std::string not_an_id(std::string_view text) {
    return "not an id or range: '" + std::string(text) +
           "' (ids are hexadecimal with 0x or decimal; a range is FIRST-LAST)";
}

}  // namespace

std::expected<std::vector<IdRange>, std::string> parse_id_list(std::span<const std::string> arguments,
                                                               const std::string& ids_from) {
    std::vector<IdRange> ranges;
    for (const std::string& argument : arguments) {
        const auto range = parse_id_or_range(argument);
        if (!range) return std::unexpected(not_an_id(argument));
        ranges.push_back(*range);
    }
    if (ids_from.empty()) return ranges;

    std::ifstream file;
    if (ids_from != "-") {
        file.open(path_from_utf8(ids_from));
        if (!file) return std::unexpected("cannot read the id list '" + ids_from + "'");
    }
    std::istream& in = ids_from == "-" ? std::cin : file;
    const std::string name = ids_from == "-" ? "standard input" : ids_from;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const std::string_view text = trimmed(line);
        if (text.empty()) continue;
        const auto range = parse_id_or_range(text);
        if (!range) return std::unexpected(name + ":" + std::to_string(number) + ": " + not_an_id(text));
        ranges.push_back(*range);
    }
    if (in.bad()) return std::unexpected("cannot read the id list '" + ids_from + "'");
    return ranges;
}

bool read_type_option(const std::string& text, std::optional<std::uint8_t>& type) {
    if (text.empty()) return true;
    type = parse_type(text);
    if (!type) diagnose("not a type: '" + text + "' (a type is 0x00 to 0xFF, or 0 to 255)");
    return type.has_value();
}

}  // namespace ondrelmoor_cli
