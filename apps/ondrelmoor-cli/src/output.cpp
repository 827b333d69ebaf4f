// Standard output and error of the tool: diagnostics, JSON lines, exit statuses.
#include "output.hpp"

#include <cstdio>
#include <iostream>

namespace ondrelmoor_cli {

std::string hex_id(std::uint32_t id) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(id));
    return buffer;
}

std::string hex_type(std::uint8_t type) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", static_cast<unsigned>(type));
    return buffer;
}

void diagnose(std::string_view message) {
    std::cout.flush();  // keeps the order of the two streams when both go to one place
    std::cerr << program_name << ": " << message << '\n';
}

void diagnose(std::string_view archive, std::string_view message) {
    std::cout.flush();
    std::cerr << program_name << ": " << archive << ": " << message << '\n';
}

void print_json_line(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

bool finish_standard_output() {
    std::cout.flush();
    if (std::cout.good()) return true;
    diagnose("cannot write to standard output");
    return false;
}

}  // namespace ondrelmoor_cli
