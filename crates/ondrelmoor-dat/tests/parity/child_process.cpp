// Starting a child process with three pipes and draining its output without deadlock.
#include "parity/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;  // NOLINT(readability-redundant-declaration): not every libc header declares it

namespace resolve_sound_parity {
namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // Never retried: on Linux the descriptor is gone even when close reports EINTR.
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

/// Close-on-exec from the start: another thread of this process may start a program at any
/// moment, and a copy of our write end in that program would keep our reader from ever seeing
/// the end of the stream.
[[nodiscard]] std::expected<Pipe, int> make_pipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

class SpawnFileActions {
public:
    SpawnFileActions() : init_error_(::posix_spawn_file_actions_init(&actions_)) {}
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() {
        if (init_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    [[nodiscard]] int init_error() const { return init_error_; }
    [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    int init_error_;
};

class SpawnAttributes {
public:
    SpawnAttributes() : init_error_(::posix_spawnattr_init(&attributes_)) {}
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (init_error_ == 0) ::posix_spawnattr_destroy(&attributes_);
    }
    [[nodiscard]] int init_error() const { return init_error_; }
    [[nodiscard]] posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int init_error_;
};

/// posix_spawn reports a failed exec (missing or non-executable program) as its own result, so
/// every reason for the child not to start arrives here as one errno value.
[[nodiscard]] std::expected<pid_t, int> spawn(const std::filesystem::path& program,
                                              std::span<const std::string> arguments, int input_fd,
                                              int output_fd, int error_fd) {
    // With a standard stream of this process closed, a child end may already sit on 0, 1 or 2.
    // The pipes are made input first, each on the lowest free numbers, so such an end is either
    // moved onto itself (which clears its close-on-exec flag) or moved before its number is
    // overwritten.
    SpawnFileActions actions;
    if (actions.init_error() != 0) return std::unexpected(actions.init_error());
    for (const auto& [from, to] : {std::pair{input_fd, STDIN_FILENO}, std::pair{output_fd, STDOUT_FILENO},
                                   std::pair{error_fd, STDERR_FILENO}}) {
        if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), from, to); rc != 0) {
            return std::unexpected(rc);
        }
    }

    // This process ignores SIGPIPE and a test thread may block signals; exec keeps both, and a
    // program that inherits them behaves differently from one started by a shell.
    SpawnAttributes attributes;
    if (attributes.init_error() != 0) return std::unexpected(attributes.init_error());
    sigset_t to_default;
    sigset_t empty_mask;
    ::sigemptyset(&to_default);
    ::sigaddset(&to_default, SIGPIPE);
    ::sigemptyset(&empty_mask);
    const auto flags = static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    for (const int rc : {::posix_spawnattr_setsigdefault(attributes.get(), &to_default),
                         ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask),
                         ::posix_spawnattr_setflags(attributes.get(), flags)}) {
        if (rc != 0) return std::unexpected(rc);
    }

    std::vector<std::string> argument_storage;
    argument_storage.reserve(arguments.size() + 1);
    argument_storage.push_back(program.string());
    argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argument_storage.size() + 1);
    for (std::string& argument : argument_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
        rc != 0) {
        return std::unexpected(rc);
    }
    return pid;
}

/// Reads what one output stream has ready. The end of the stream closes our end; a read error
/// also stops the draining of that stream and is reported once the input is written, the order
/// in which a reader that first writes everything and only then reads would meet the two.
void drain_ready(Descriptor& stream, short revents, std::string& sink, std::span<char> buffer,
                 std::optional<int>& read_error) {
    if (revents == 0) return;
    const ssize_t count = ::read(stream.get(), buffer.data(), buffer.size());
    if (count > 0) {
        sink.append(buffer.data(), static_cast<std::size_t>(count));
        return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (count < 0 && !read_error) read_error = errno;
    stream.reset();
}

/// Writes `input` while draining both outputs, so that a child that answers before it has read
/// its whole input never blocks on a full output pipe while we block on its full input pipe.
[[nodiscard]] std::optional<ProcessFailure> exchange(Descriptor& input_fd, Descriptor& output_fd,
                                                     Descriptor& error_fd, std::string_view input,
                                                     ProcessOutput& output) {
    const int flags = ::fcntl(input_fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(input_fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return ProcessFailure{ProcessStep::write_input, errno};
    }

    std::vector<char> buffer(std::size_t{64} * 1024);
    std::optional<int> read_error;
    std::size_t written = 0;
    if (input.empty()) input_fd.reset();

    while (input_fd.is_open() || output_fd.is_open() || error_fd.is_open()) {
        // poll skips entries with a negative descriptor, so closed streams keep their slot.
        std::array<pollfd, 3> polled{{
            {input_fd.get(), POLLOUT, 0},
            {output_fd.get(), POLLIN, 0},
            {error_fd.get(), POLLIN, 0},
        }};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return ProcessFailure{input_fd.is_open() ? ProcessStep::write_input : ProcessStep::collect, errno};
        }

        // POLLERR and POLLHUP on the input mean its reader is gone; the write then reports EPIPE.
        if (polled[0].revents != 0) {
            const ssize_t count = ::write(input_fd.get(), input.data() + written, input.size() - written);
            if (count >= 0) {
                written += static_cast<std::size_t>(count);
                // The child learns that no more requests come only from the end of its input.
                if (written == input.size()) input_fd.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                return ProcessFailure{ProcessStep::write_input, errno};
            }
        }
        drain_ready(output_fd, polled[1].revents, output.standard_output, buffer, read_error);
        drain_ready(error_fd, polled[2].revents, output.standard_error, buffer, read_error);
    }

    if (read_error) return ProcessFailure{ProcessStep::collect, *read_error};
    return std::nullopt;
}

/// The run's outcome is already decided and must not wait on a child that may never end, yet a
/// child nobody waits for stays a zombie for the life of this process. A waiting thread does
/// both. The pid stays reserved until it is reaped, so the thread cannot reap a stranger.
void reap_in_background(pid_t pid) {
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != 0) return;

    try {
        std::thread([pid] {
            int exit_status = 0;
            while (::waitpid(pid, &exit_status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child stays a zombie until this process ends; nothing else changes.
    }
}

[[nodiscard]] std::expected<int, int> wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

// strerror_r has two shapes: the XSI one returns a status, the GNU one the text.
[[maybe_unused]] std::string error_text(int status, const char* buffer, int error_number) {
    if (status == 0) return buffer;
    return "Unknown error " + std::to_string(error_number);
}
[[maybe_unused]] std::string error_text(const char* text, const char* /*buffer*/, int /*error_number*/) { return text; }

}  // namespace

std::expected<ProcessOutput, ProcessFailure> run_process(const std::filesystem::path& program,
                                                         std::span<const std::string> arguments,
                                                         std::string_view input) {
    auto input_pipe = make_pipe();
    if (!input_pipe) return std::unexpected(ProcessFailure{ProcessStep::start, input_pipe.error()});
    auto output_pipe = make_pipe();
    if (!output_pipe) return std::unexpected(ProcessFailure{ProcessStep::start, output_pipe.error()});
    auto error_pipe = make_pipe();
    if (!error_pipe) return std::unexpected(ProcessFailure{ProcessStep::start, error_pipe.error()});

    const auto pid = spawn(program, arguments, input_pipe->read_end.get(), output_pipe->write_end.get(),
                           error_pipe->write_end.get());
    if (!pid) return std::unexpected(ProcessFailure{ProcessStep::start, pid.error()});

    // The child has its own copies now. Ours would hide the end of the child's output from us, and
    // the end of its input from the child.
    input_pipe->read_end.reset();
    output_pipe->write_end.reset();
    error_pipe->write_end.reset();

    ProcessOutput output;
    if (const auto failure =
            exchange(input_pipe->write_end, output_pipe->read_end, error_pipe->read_end, input, output)) {
        input_pipe->write_end.reset();
        output_pipe->read_end.reset();
        error_pipe->read_end.reset();
        reap_in_background(*pid);
        return std::unexpected(*failure);
    }

    const auto status = wait_for_exit(*pid);
    if (!status) return std::unexpected(ProcessFailure{ProcessStep::collect, status.error()});
    output.wait_status = *status;
    return output;
}

std::string describe_error_number(int error_number) {
    std::array<char, 256> buffer{};
    return error_text(::strerror_r(error_number, buffer.data(), buffer.size()), buffer.data(), error_number);
}

}  // namespace resolve_sound_parity
