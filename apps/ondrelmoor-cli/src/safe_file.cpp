// Writing files under a temporary name and renaming them, never over an existing one unasked, and
// only in folders reached from the one the user named without following a link.
#include "safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform.hpp"
#include "temporary_name.hpp"

namespace ondrelmoor_cli {

namespace {

// What the signal handler may touch: a flag, the folder's descriptor and a fixed buffer per
// writer, no allocation.
struct InFlight {
    std::atomic<bool> active{false};
    int folder = -1;
    std::array<char, NAME_MAX + 1> name{};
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
        if (slot.active.load()) ::unlinkat(slot.folder, slot.name.data(), 0);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered as the handler returns: the tool ends as the signal would end it
}

std::string system_error(int error_number) { return std::strerror(error_number); }

WriteFailure cannot_write(const std::filesystem::path& path, int error_number) {
    return {"write", "cannot write " + utf8_of(path) + ": " + system_error(error_number)};
}

WriteFailure already_there(const std::filesystem::path& path) {
    return {"exists", utf8_of(path) + " already exists (--force replaces it)"};
}

// Every piece, in order, with as few calls as the pieces allow: writev takes up to IOV_MAX of
// them a call, and a short write resumes where it stopped.
bool write_all(int fd, const ondrelmoor_dat::RecordPieces& bytes) {
    constexpr std::size_t most = IOV_MAX < 1024 ? IOV_MAX : 1024;
    std::array<iovec, most> vectors;
    const auto pieces = bytes.pieces();
    std::size_t next = 0;    // the first piece not yet written whole
    std::size_t done = 0;    // bytes of it already written
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t k = next; k < pieces.size() && count < most; ++k, ++count) {
            const std::size_t skip = k == next ? done : 0;
            vectors[count] = {const_cast<std::uint8_t*>(pieces[k].data() + skip), pieces[k].size() - skip};
        }
        const ssize_t wrote = ::writev(fd, vectors.data(), static_cast<int>(count));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        if (wrote == 0) {
            errno = EIO;
            return false;
        }
        auto left = static_cast<std::size_t>(wrote);
        while (left > 0) {
            const std::size_t rest = pieces[next].size() - done;
            if (left < rest) {
                done += left;
                break;
            }
            left -= rest;
            ++next;
            done = 0;
        }
    }
    return true;
}

// Renames without ever replacing: renameat2 where the file system has it, else a hard link
// (which fails on an existing name as well) and the removal of the temporary name.
int rename_no_replace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::linkat(folder, from, folder, to, 0) != 0) return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

int open_folder(int parent, const char* name, int extra_flags) {
    int fd = -1;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

void remove_temporaries_on_signal() {
    struct sigaction action {};
    action.sa_handler = remove_in_flight_then_end;
    sigemptyset(&action.sa_mask);
    // Every signal whose default action ends the process, the faults included: a crash should not
    // leave temporary files either. SIGKILL and SIGSTOP cannot be caught; the next run cleans up
    // after SIGKILL (remove_dead_runs_temporaries).
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                                    SIGXFSZ, SIGVTALRM, SIGPROF, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS,
                                    SIGTRAP}) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFolder& OutputFolder::operator=(OutputFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFolder::~OutputFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<OutputFolder, std::string> OutputFolder::open_root(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    const int fd = error ? -1 : open_folder(AT_FDCWD, path.c_str(), 0);
    if (fd < 0) {
        return std::unexpected("cannot create the folder " + utf8_of(path) + ": " +
                               (error ? error.message() : system_error(errno)));
    }
    return OutputFolder(fd, path);
}

std::expected<OutputFolder, std::string> OutputFolder::subfolder(std::string_view name) const {
    const std::string own(name);
    const std::filesystem::path shown = path_ / own;
    if (::mkdirat(fd_, own.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected("cannot create the folder " + utf8_of(shown) + ": " + system_error(errno));
    }
    const int fd = open_folder(fd_, own.c_str(), O_NOFOLLOW);
    if (fd >= 0) return OutputFolder(fd, shown);
    const int error_number = errno;
    struct stat status {};
    if (::fstatat(fd_, own.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return std::unexpected(utf8_of(shown) + " is a symbolic link; extract writes through none");
    }
    return std::unexpected("cannot open the folder " + utf8_of(shown) + ": " + system_error(error_number));
}

void OutputFolder::remove_dead_runs_temporaries() const {
    const int listing = ::dup(fd_);
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* item = ::readdir(folder)) {
        const auto process = process_of_temporary(item->d_name);
        if (!process || *process == static_cast<unsigned long>(::getpid()) || *process > INT_MAX) continue;
        // A process that still exists may be writing it (or has taken the number of a dead one):
        // left alone either way.
        if (::kill(static_cast<pid_t>(*process), 0) == 0 || errno != ESRCH) continue;
        struct stat status {};
        if (::fstatat(fd_, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            ::unlinkat(fd_, item->d_name, 0);
        }
    }
    ::closedir(folder);
}

std::expected<void, WriteFailure> write_file_whole(const OutputFolder& folder, std::string_view name,
                                                   const ondrelmoor_dat::RecordPieces& bytes, bool replace,
                                                   unsigned writer) {
    const std::string final_name(name);
    const std::filesystem::path shown = folder.path() / final_name;
    const int dir = folder.fd_;
    // Saves writing a file only to find its name taken; the rename below decides for certain.
    struct stat existing {};
    if (!replace && ::fstatat(dir, final_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(already_there(shown));
    }

    static std::atomic<unsigned long> serial{0};
    const std::string temporary = temporary_name(final_name, static_cast<unsigned long>(::getpid()), serial++);
    if (temporary.size() > NAME_MAX || writer >= max_writers) return std::unexpected(cannot_write(shown, ENAMETOOLONG));
    InFlight& slot = in_flight[writer];
    ++creating;
    if (stopping.load()) {
        --creating;
        return std::unexpected(cannot_write(shown, EINTR));
    }
    slot.folder = dir;
    std::memcpy(slot.name.data(), temporary.c_str(), temporary.size() + 1);
    // Marked before the file exists, so that no moment is left in which a signal would miss it.
    slot.active.store(true);
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    --creating;
    if (fd < 0) {
        const int error_number = errno;
        slot.active.store(false);
        return std::unexpected(cannot_write(shown, error_number));
    }
    const auto give_up = [&](int error_number) {
        ::unlinkat(dir, temporary.c_str(), 0);
        slot.active.store(false);
        return std::unexpected(cannot_write(shown, error_number));
    };

    if (!write_all(fd, bytes)) {
        const int error_number = errno;
        ::close(fd);
        return give_up(error_number);
    }
    if (::close(fd) != 0) return give_up(errno);

    if (replace) {
        if (::renameat(dir, temporary.c_str(), dir, final_name.c_str()) != 0) return give_up(errno);
    } else if (const int error_number = rename_no_replace(dir, temporary.c_str(), final_name.c_str());
               error_number != 0) {
        ::unlinkat(dir, temporary.c_str(), 0);
        slot.active.store(false);
        if (error_number == EEXIST) return std::unexpected(already_there(shown));
        return std::unexpected(cannot_write(shown, error_number));
    }
    slot.active.store(false);
    return {};
}

}  // namespace ondrelmoor_cli
