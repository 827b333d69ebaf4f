// Standard output and error of the tool: diagnostics, JSON lines, exit statuses.
#include "output.hpp"

#include <cstdio>
#include <iostream>

namespace ondrelmoor_cli {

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
