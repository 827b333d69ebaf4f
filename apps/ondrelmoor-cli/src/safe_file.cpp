// Writing files under a temporary name and renaming them, never over an existing one unasked.
#include "safe_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ondrelmoor_cli {

namespace {

// What the signal handler may touch: a flag and a fixed buffer per writer, no allocation.
struct InFlight {
    std::atomic<bool> active{false};
    std::array<char, PATH_MAX> path{};
};
std::array<InFlight, max_writers> in_flight;
// Set by the handler: no writer starts a temporary file after it. `creating` counts writers
// between that check and the moment their file is marked in flight.
std::atomic<bool> stopping{false};
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads these");

extern "C" void remove_in_flight_then_end(int signal_number) {
    stopping.store(true);
    // Writers that were creating a file finish that step, so that no file appears after the
    // sweep. Bounded, should the handler have interrupted such a writer itself.
    for (int wait = 0; wait < 1000 && creating.load() != 0; ++wait) {
        const timespec tenth_of_a_millisecond{0, 100'000};
        ::nanosleep(&tenth_of_a_millisecond, nullptr);
    }
    for (InFlight& slot : in_flight) {
        if (slot.active.load()) ::unlink(slot.path.data());
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered as the handler returns: the tool ends as the signal would end it
}

std::string system_error(int error_number) { return std::strerror(error_number); }

WriteFailure cannot_write(const std::filesystem::path& path, int error_number) {
    return {"write", "cannot write " + path.string() + ": " + system_error(error_number)};
}

WriteFailure already_there(const std::filesystem::path& path) {
    return {"exists", path.string() + " already exists (--force replaces it)"};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Renames without ever replacing: renameat2 where the file system has it, else a hard link
// (which fails on an existing name as well) and the removal of the temporary name.
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

}  // namespace

void remove_temporaries_on_signal() {
    struct sigaction action {};
    action.sa_handler = remove_in_flight_then_end;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

std::expected<void, WriteFailure> write_file_whole(const std::filesystem::path& final_path,
                                                   std::span<const std::uint8_t> bytes, bool replace,
                                                   unsigned writer) {
    // Saves writing a file only to find its name taken; the rename below decides for certain.
    struct stat existing {};
    if (!replace && ::lstat(final_path.c_str(), &existing) == 0) return std::unexpected(already_there(final_path));

    static std::atomic<unsigned long> serial{0};
    const std::string temporary = (final_path.parent_path() / ("." + final_path.filename().string() + ".part-" +
                                                               std::to_string(::getpid()) + "-" +
                                                               std::to_string(serial++)))
                                      .string();
    if (temporary.size() >= PATH_MAX || writer >= max_writers) {
        return std::unexpected(cannot_write(final_path, ENAMETOOLONG));
    }
    InFlight& slot = in_flight[writer];
    ++creating;
    if (stopping.load()) {
        --creating;
        return std::unexpected(cannot_write(final_path, EINTR));
    }
    std::memcpy(slot.path.data(), temporary.c_str(), temporary.size() + 1);
    // Marked before the file exists, so that no moment is left in which a signal would miss it.
    slot.active.store(true);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    --creating;
    if (fd < 0) {
        const int error_number = errno;
        slot.active.store(false);
        return std::unexpected(cannot_write(final_path, error_number));
    }
    const auto give_up = [&](int error_number) {
        ::unlink(temporary.c_str());
        slot.active.store(false);
        return std::unexpected(cannot_write(final_path, error_number));
    };

    if (!write_all(fd, bytes)) {
        const int error_number = errno;
        ::close(fd);
        return give_up(error_number);
    }
    if (::close(fd) != 0) return give_up(errno);

    if (replace) {
        if (::rename(temporary.c_str(), final_path.c_str()) != 0) return give_up(errno);
    } else if (const int error_number = rename_no_replace(temporary.c_str(), final_path.c_str()); error_number != 0) {
        ::unlink(temporary.c_str());
        slot.active.store(false);
        if (error_number == EEXIST) return std::unexpected(already_there(final_path));
        return std::unexpected(cannot_write(final_path, error_number));
    }
    slot.active.store(false);
    return {};
}

}  // namespace ondrelmoor_cli
