// A stand-in for the reference tool, for tests and the bundled demo. Started as the .NET host
// would be (`dotnet <assembly> --stdin`), it treats its "assembly" argument as an answer sheet
// written by the test archive writer, so its answers never come from the library under test.
//
// Sheet lines: "<table as 0xHEX> <event in decimal> <wave as 0xHEX | none>".
//
// RESOLVE_STAND_IN_MODE, a comma-separated list, makes it misbehave the ways a real tool might:
//   drop-one          leave out the answer to the 101st request
//   swap              answer the 6th and 7th requests in each other's place
//   lowercase         write wave ids in lower-case hex
//   unparsable        write every wave id as text that is no hexadecimal number
//   crlf              end lines with CR LF
//   banner            print a banner first and answer the quit line
//   stderr-megabyte   write 1 MiB to standard error before reading anything
//   exit1             write "boom" to standard error and exit with code 1
//   signal            end by SIGKILL after reading the input
//   close-input-early close standard input without reading it and answer nothing
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Question = std::pair<std::uint32_t, std::uint32_t>;

bool has_mode(const std::string& modes, const std::string& mode) {
    return ("," + modes + ",").find("," + mode + ",") != std::string::npos;
}

std::optional<std::uint32_t> number_after(const std::string& line, const std::string& key, int base) {
    const auto at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(line.c_str() + at + key.size(), nullptr, base));
}

std::map<Question, std::optional<std::uint32_t>> read_sheet(const char* path) {
    std::map<Question, std::optional<std::uint32_t>> sheet;
    std::ifstream in(path);
    std::string table;
    std::string event;
    std::string wave;
    while (in >> table >> event >> wave) {
        const Question question{static_cast<std::uint32_t>(std::stoul(table, nullptr, 16)),
                                static_cast<std::uint32_t>(std::stoul(event))};
        sheet[question] = wave == "none" ? std::nullopt : std::optional(static_cast<std::uint32_t>(std::stoul(wave, nullptr, 16)));
    }
    return sheet;
}

std::string answer_line(const Question& question, std::optional<std::uint32_t> wave, bool lowercase,
                        bool unparsable) {
    char text[256];
    std::snprintf(text, sizeof text, R"({"command":"quenderil-resolve-sound","soundTableDid":"0x%08X","sound":%u,)",
                  question.first, question.second);
    std::string line = text;
    if (!wave) return line + R"("waveDid":null})";
    std::snprintf(text, sizeof text, unparsable ? "0x%08X?" : lowercase ? "0x%08x" : "0x%08X", *wave);
    return line + R"("waveDid":")" + text + R"(","source":"answer sheet"})";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[2]) != "--stdin") {
        std::fprintf(stderr, "usage: dotnet <answer sheet> --stdin\n");
        return 2;
    }
    const char* mode_variable = std::getenv("RESOLVE_STAND_IN_MODE");
    const std::string modes = mode_variable ? mode_variable : "";
    const std::string eol = has_mode(modes, "crlf") ? "\r\n" : "\n";

    if (has_mode(modes, "close-input-early")) {
        ::close(STDIN_FILENO);
        return 0;
    }
    if (has_mode(modes, "stderr-megabyte")) {
        const std::string chunk(1024, 'e');
        for (int k = 0; k < 1024; ++k) std::cerr << chunk;
        std::cerr.flush();
    }
    const auto sheet = read_sheet(argv[1]);

    std::vector<std::string> answers;
    bool quit_seen = false;
    std::string line;
    while (!quit_seen && std::getline(std::cin, line)) {
        if (line.find(R"("command":"quit")") != std::string::npos) {
            quit_seen = true;
            continue;
        }
        const auto table = number_after(line, R"("soundTableDid":"0x)", 16);
        const auto event = number_after(line, R"("sound":)", 10);
        if (!table || !event) continue;
        const Question question{*table, *event};
        const auto found = sheet.find(question);
        answers.push_back(answer_line(question, found == sheet.end() ? std::nullopt : found->second,
                                      has_mode(modes, "lowercase"), has_mode(modes, "unparsable")));
    }

    if (has_mode(modes, "exit1")) {
        std::cerr << "boom\n";
        return 1;
    }
    if (has_mode(modes, "signal")) std::raise(SIGKILL);
    if (has_mode(modes, "drop-one") && answers.size() > 100) answers.erase(answers.begin() + 100);
    if (has_mode(modes, "swap") && answers.size() > 6) std::swap(answers[5], answers[6]);

    std::ostringstream out;
    if (has_mode(modes, "banner")) out << "Loamwright terminal stand-in ready" << eol << eol << "   " << eol;
    for (const std::string& answer : answers) out << answer << eol;
    if (has_mode(modes, "banner") && quit_seen) out << R"({"command":"quit","status":"bye"})" << eol;
    std::cout << out.str() << std::flush;
    return 0;
}
