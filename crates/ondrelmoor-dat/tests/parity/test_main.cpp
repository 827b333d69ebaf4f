// The parity support tests' main.
#include <gtest/gtest.h>

#include <csignal>

// As in resolve_sound_parity itself: a child that stops reading its input must turn our write
// into an EPIPE error, not end the test process.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
