#include "platform.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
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

#endif

}  // namespace ondrelmoor_cli
