// Any bytes as the reference tool's standard output: splitting, selecting the answers and
// reading their fields must hold their simple promises on every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "parity/terminal_protocol.hpp"
#include "parity/utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace resolve_sound_parity;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto lines = split_response_lines(raw);
    for (const std::string& line : lines) {
        check(!line.empty() && line.find('\n') == std::string::npos && is_valid_utf8(line));
        for (std::string_view key : {"waveDid", "source", "command", ""}) {
            const auto value = extract_string_field(line, key);
            if (!value) continue;
            check(value->find('"') == std::string::npos && value->size() < line.size());
            if (const auto id = parse_hex_u32(*value)) {
                // Whatever parses must print back to the same number.
                char text[16];
                std::snprintf(text, sizeof text, "%X", *id);
                check(parse_hex_u32(text) == id);
            }
        }
    }
    for (std::string_view answer : select_resolve_answers(lines)) {
        check(extract_string_field(answer, "command") == std::string(resolve_command));
    }
    // The raw bytes as a single field value too: no input can make the parser read past its end.
    (void)parse_hex_u32(raw);
    (void)extract_string_field(raw, "waveDid");
    return 0;
}
