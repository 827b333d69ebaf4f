// Reading ids, ranges, types and id lists from the command line.
#include "ids.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <system_error>

#include "output.hpp"
#include "platform.hpp"

namespace ondrelmoor_cli {

namespace {

// Turns what the user typed into 32-bit ids, 8-bit types and inclusive ranges, or into a message
// saying what is wrong. parse_number does the number reading for the other readers and gives a
// reason on failure, which not_a words for the user. read_id_list applies read_id_or_range first
// to the arguments and then to the lines of a file or standard input, adding to one vector. Errors
// are returned, not printed, and the first one ends the call.
enum class NumberProblem { not_a_number, too_big };

std::expected<std::uint32_t, NumberProblem> parse_number(std::string_view text) {
    int base = 10;
    // A bare "0x" is too short to count as a prefix, so it is read as decimal and refused at the
    // x. A leading zero alone does not mean octal: "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // from_chars would take a leading minus sign; ids have none.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::unexpected(NumberProblem::not_a_number);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Checked before the range error, because from_chars runs past all the digits even when they
    // overflow: "99999999999z" is not a number, while "4294967296" is too big.
    if (end != text.data() + text.size()) return std::unexpected(NumberProblem::not_a_number);
    if (error == std::errc::result_out_of_range) return std::unexpected(NumberProblem::too_big);
    if (error != std::errc{}) return std::unexpected(NumberProblem::not_a_number);
    return value;
}

// The one place that says what is wrong with a number the user typed.
std::string not_a(std::string_view what, std::string_view text, NumberProblem problem) {
    std::string message = "not " + std::string(what) + ": " + in_quotes(text);
    if (problem == NumberProblem::too_big) return message + " (ids are 32-bit: at most 0xFFFFFFFF)";
    // The wording passed in `what` also picks the hint, so a caller that changes its phrase falls
    // through to the general one.
    if (what == "a type") return message + " (a type is 0x00 to 0xFF, or 0 to 255)";
    if (what == "an id or range") return message + " (ids are hexadecimal with 0x or decimal; a range is FIRST-LAST)";
    return message + " (ids are hexadecimal with 0x, or decimal)";
}

std::string_view trimmed(std::string_view line) {
    // The carriage return counts as blank so that lists with CRLF line ends read the same.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return line;
}

std::string system_reason(int error_number) { return std::generic_category().message(error_number); }

}  // namespace

std::expected<std::uint32_t, std::string> read_id(std::string_view text) {
    const auto id = parse_number(text);
    if (!id) return std::unexpected(not_a("an id", text, id.error()));
    return *id;
}

std::expected<std::uint8_t, std::string> read_type(std::string_view text) {
    const auto value = parse_number(text);
    // A number over 0xFF is passed on as not_a_number, even if it overflowed, so that the message
    // gives the range of a type rather than the 32-bit limit.
    if (!value || *value > 0xFF) return std::unexpected(not_a("a type", text, NumberProblem::not_a_number));
    return static_cast<std::uint8_t>(*value);
}

std::expected<IdRange, std::string> read_id_or_range(std::string_view text) {
    // The split is at the first dash. "-5" leaves an empty first half and "1-2-3" leaves "2-3" as
    // the second; parse_number refuses both.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        const auto id = parse_number(text);
        if (!id) return std::unexpected(not_a("an id or range", text, id.error()));
        return IdRange{*id, *id};
    }
    const auto first = parse_number(text.substr(0, dash));
    const auto last = parse_number(text.substr(dash + 1));
    if (!first || !last) {
        // If either end is too big, that reason is the one told, even when the other end is no
        // number at all.
        const bool too_big = (!first && first.error() == NumberProblem::too_big) ||
                             (!last && last.error() == NumberProblem::too_big);
        return std::unexpected(
            not_a("an id or range", text, too_big ? NumberProblem::too_big : NumberProblem::not_a_number));
    }
    if (*first > *last) {
        return std::unexpected("reversed range: " + in_quotes(text) + " (its first id is above its last)");
    }
    return IdRange{*first, *last};
}

std::expected<std::vector<IdRange>, std::string> read_id_list(std::span<const std::string> arguments,
                                                              const std::string& ids_from) {
    std::vector<IdRange> ranges;
    for (const std::string& argument : arguments) {
        const auto range = read_id_or_range(argument);
        if (!range) return std::unexpected(range.error());
        ranges.push_back(*range);
    }
    if (ids_from.empty()) return ranges;

    std::ifstream file;
    const bool from_stdin = ids_from == "-";
    const std::string name = from_stdin ? "standard input" : ids_from;
    if (!from_stdin) {
        // Cleared so that a value left by an earlier call is not reported as the reason this open
        // failed.
        errno = 0;
        file.open(path_from_utf8(ids_from), std::ios::binary);
        if (!file) {
            const int error_number = errno;
            return std::unexpected("cannot read the id list " + in_quotes(ids_from) +
                                   (error_number != 0 ? ": " + system_reason(error_number) : ""));
        }
    }
    std::istream& in = from_stdin ? std::cin : file;

    // Read in blocks, a line kept only up to max_id_line bytes: an endless line (/dev/zero) ends
    // the run at once instead of filling memory.
    std::string line;
    std::size_t number = 1;
    // Ends the current line: parses it unless blank, then empties it and moves the count on. Blank
    // lines count too, so the number in a message matches the file. A returned string is an error;
    // nullopt means go on.
    const auto take_line = [&]() -> std::optional<std::string> {
        const std::string_view text = trimmed(line);
        if (!text.empty()) {
            const auto range = read_id_or_range(text);
            if (!range) return name + ":" + std::to_string(number) + ": " + range.error();
            ranges.push_back(*range);
        }
        line.clear();
        ++number;
        return std::nullopt;
    };
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        // The last read usually comes up short and sets the stream's fail state, yet gcount still
        // tells how many bytes arrived; they are handled before the loop tests the stream again.
        const std::string_view got(block, static_cast<std::size_t>(in.gcount()));
        std::size_t at = 0;
        while (at < got.size()) {
            const std::size_t end = got.find('\n', at);
            const std::string_view piece = got.substr(at, end == std::string_view::npos ? got.size() - at : end - at);
            // Tested before appending, so the kept line stays within the limit. Blanks around an
            // id count towards it.
            if (line.size() + piece.size() > max_id_line) {
                return std::unexpected(name + ": line " + std::to_string(number) + " is too long (an id or range is at most " +
                                       std::to_string(max_id_line) + " bytes)");
            }
            line.append(piece);
            // The block ended inside a line, so the piece waits for the next block: "0x1" followed
            // by "0" and a newline gives 0x10.
            if (end == std::string_view::npos) break;
            if (auto problem = take_line()) return std::unexpected(std::move(*problem));
            at = end + 1;
        }
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors only.
    if (in.bad()) return std::unexpected("cannot read the id list " + (from_stdin ? name : in_quotes(ids_from)));
    // Takes a last line that has no newline; after a final newline the line is empty and adds
    // nothing.
    if (auto problem = take_line()) return std::unexpected(std::move(*problem));
    ranges.shrink_to_fit();
    return ranges;
}

}  // namespace ondrelmoor_cli
