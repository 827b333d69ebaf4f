#include "platform.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <limits>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#endif

namespace ondrelmoor_cli {

#ifdef _WIN32

bool stdout_is_terminal() { return ::_isatty(_fileno(stdout)) != 0; }
bool stderr_is_terminal() { return ::_isatty(_fileno(stderr)) != 0; }
void binary_output_streams() {
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
}
void leave_ending_signals_to_the_main_thread() {}

std::filesystem::path path_from_utf8(std::string_view text) {
    // char8_t keeps libstdc++ off the code page; it throws on bytes that are not UTF-8, which
    // no argument can hold (the command line arrives as UTF-16 and is converted below).
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int k = 0; k < argc; ++k) {
        const std::wstring_view wide(argv[k]);
        std::string& out = arguments.emplace_back();
        if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) continue;
        const int size = static_cast<int>(wide.size());
        const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
        if (length <= 0) continue;
        out.resize(static_cast<std::size_t>(length));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
    }
    return arguments;
}

#else

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
void binary_output_streams() {}

void leave_ending_signals_to_the_main_thread() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }
std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace ondrelmoor_cli
