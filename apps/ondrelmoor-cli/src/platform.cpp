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
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#endif

namespace ondrelmoor_cli {

#ifdef _WIN32

bool stdout_is_terminal() { return ::_isatty(_fileno(stdout)) != 0; }

std::optional<unsigned> stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0) return std::nullopt;
    return static_cast<unsigned>(columns);
}
// The width is asked at every redraw, which notices a resize in time as well.
void watch_terminal_size() {}
bool terminal_resized() { return false; }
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

std::optional<unsigned> stderr_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

namespace {
std::atomic<bool> resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
extern "C" void note_resize(int) { resized.store(true); }
}  // namespace

void watch_terminal_size() {
    struct sigaction action {};
    action.sa_handler = note_resize;
    action.sa_flags = SA_RESTART;  // reads and writes the signal lands in go on
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
}

bool terminal_resized() { return resized.exchange(false); }
bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
void binary_output_streams() {}

void leave_ending_signals_to_the_main_thread() {
    sigset_t ending;
    sigemptyset(&ending);
    // The signals sent from outside; those a thread brings on itself (a fault, a write to a closed
    // pipe) stay with that thread, where blocking them would not help.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF}) {
        sigaddset(&ending, signal_number);
    }
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }
std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace ondrelmoor_cli
