// Removing the benchmark's temporary archive when a signal ends the run.
#include "remove_on_signal.hpp"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>

namespace ondrelmoor_dat::bench {

namespace {

// Fixed buffers: the handler may only make async-signal-safe calls, so it cannot touch a
// std::filesystem::path.
std::array<char, 4096> file_to_remove{};
std::array<char, 4096> directory_to_remove{};
std::array<char, 4096> second_file_to_remove{};

extern "C" void remove_then_die(int signal_number) {
    ::unlink(file_to_remove.data());
    if (second_file_to_remove[0] != '\0') ::unlink(second_file_to_remove.data());
    ::rmdir(directory_to_remove.data());
    ::raise(signal_number);  // SA_RESETHAND has restored the default action
}

bool keep(const std::filesystem::path& path, std::array<char, 4096>& into) {
    const std::string text = path.string();
    if (text.size() >= into.size()) return false;
    std::memcpy(into.data(), text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void remove_on_signal(const std::filesystem::path& file, const std::filesystem::path& directory) {
    if (!keep(file, file_to_remove) || !keep(directory, directory_to_remove)) return;
    struct sigaction action {};
    action.sa_handler = remove_then_die;
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // the macro is an unsigned bit 31
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

void also_remove_on_signal(const std::filesystem::path& file) { static_cast<void>(keep(file, second_file_to_remove)); }

}  // namespace ondrelmoor_dat::bench
