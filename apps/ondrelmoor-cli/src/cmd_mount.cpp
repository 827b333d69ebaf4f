// mount: the archives as a read-only folder tree, served through FUSE.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "archive.hpp"
#include "commands.hpp"
#include "mount_tree.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "record_cache.hpp"
#include "record_scan.hpp"

namespace ondrelmoor_cli {

using ondrelmoor_dat::DatDatabase;

namespace {

constexpr std::size_t cache_budget = 64u << 20;  // a few large decoded records

// What every FUSE thread shares: the open archives (read through positioned reads, so shared
// safely), the tree, and the cache.
struct Mounted {
    std::vector<std::string> paths;
    std::vector<DatDatabase> archives;
    MountTree tree;
    RecordCache cache{cache_budget};
    bool verbose = false;
    // Set once the process has gone to the background, where standard error is /dev/null: what
    // the mount has to say then goes to the system log.
    std::atomic<bool> in_background{false};
};

Mounted& mounted() { return *static_cast<Mounted*>(fuse_get_context()->private_data); }

// A message about a record of the archive at `path`: on standard error in the foreground, in the
// system log (as the daemon "ondrelmoor-dat") once in the background.
// `priority` is the system log's: LOG_ERR for a damaged record, LOG_INFO for what --verbose tells.
void tell(const Mounted& state, const std::string& path, const std::string& message, int priority = LOG_ERR) {
    if (!state.in_background.load(std::memory_order_relaxed)) return diagnose(path, message);
    const std::string line = printable(path) + ": " + printable(message);
    ::syslog(priority, "%s", line.c_str());
}

void fill_folder(struct stat& st, std::uint32_t newest) {
    st.st_mode = S_IFDIR | 0555;
    st.st_nlink = 2;
    st.st_mtime = static_cast<time_t>(newest);
}

int get_attributes(const char* path, struct stat* st, struct fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    const MountTree& tree = mounted().tree;
    const std::string_view where(path);
    if (where == "/") {
        fill_folder(*st, 0);
        return 0;
    }
    if (const auto type = tree.folder(where)) {
        std::uint32_t newest = 0;
        for (const MountedRecord& record : tree.of_type(*type)) newest = std::max(newest, record.entry.timestamp);
        fill_folder(*st, newest);
        return 0;
    }
    const MountedRecord* record = tree.file(where);
    if (record == nullptr) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(record->size);
    st->st_mtime = static_cast<time_t>(record->entry.timestamp);
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
                enum fuse_readdir_flags) {
    const MountTree& tree = mounted().tree;
    const std::string_view where(path);
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    if (where == "/") {
        for (std::uint8_t type : tree.types()) {
            fill(buffer, hex_type(type).c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        }
        return 0;
    }
    const auto type = tree.folder(where);
    if (!type) return -ENOENT;
    for (const MountedRecord& record : tree.of_type(*type)) {
        fill(buffer, MountTree::file_name(record).c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int open_file(const char* path, struct fuse_file_info* info) {
    if (mounted().tree.file(path) == nullptr) return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    return 0;
}

// The record as get_file gives it, from the cache or decoded once and kept; null (after saying
// why on standard error, the mount's log) when it is damaged.
RecordCache::Bytes record_bytes(Mounted& state, const MountedRecord& record) {
    const std::uint64_t key = std::uint64_t{record.archive} << 32 | record.id;
    if (auto kept = state.cache.find(key)) return kept;
    RecordBuffers buffers;
    const DatDatabase& archive = state.archives[record.archive];
    const RecordCheck check = read_and_judge(archive, record.entry, buffers);
    if (check.problem != Problem::none) {
        tell(state, state.paths[record.archive], "record " + hex_id(record.id) + ": " + check.message);
        return nullptr;
    }
    if (state.verbose) {
        tell(state, state.paths[record.archive],
             "record " + hex_id(record.id) + " read (" + std::to_string(check.bytes.size()) + " bytes), kept for the reads that follow",
             LOG_INFO);
    }
    auto whole = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(check.bytes.size()));
    check.bytes.copy_to(*whole);
    RecordCache::Bytes bytes = std::move(whole);
    state.cache.keep(key, bytes);
    return bytes;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
    Mounted& state = mounted();
    const MountedRecord* record = state.tree.file(path);
    if (record == nullptr) return -ENOENT;
    if (offset < 0) return -EINVAL;
    try {
        const RecordCache::Bytes bytes = record_bytes(state, *record);
        if (!bytes || bytes->size() != record->size) {
            if (bytes) tell(state, state.paths[record->archive], "record " + hex_id(record->id) + ": its size changed");
            return -EIO;
        }
        const auto at = static_cast<std::uint64_t>(offset);
        if (at >= bytes->size()) return 0;
        const std::size_t count = std::min<std::uint64_t>(size, bytes->size() - at);
        std::memcpy(buffer, bytes->data() + at, count);
        return static_cast<int>(count);
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
}

const fuse_operations operations = [] {
    fuse_operations ops{};
    ops.getattr = get_attributes;
    ops.readdir = read_folder;
    ops.open = open_file;
    ops.read = read_file;
    return ops;
}();

// A mount point must be an empty folder: mounting over files would hide them.
std::optional<std::string> unusable_mount_point(const std::string& path) {
    std::error_code error;
    const std::filesystem::path where = path_from_utf8(path);
    if (!std::filesystem::is_directory(where, error)) return "the mount point is not a folder";
    if (!std::filesystem::is_empty(where, error) || error) return "the mount point is not an empty folder";
    return std::nullopt;
}

// Mounts, serves until unmounted (fusermount3 -u) or stopped by a signal (Ctrl+C, SIGTERM, SIGHUP;
// libfuse's handlers end the loop and the mount is removed below), and cleans up. Without
// `foreground` the process goes to the background once the mount stands, so that a failure to
// mount is still told with the exit status.
int serve(Mounted& state, const MountOptions& options) {
    std::vector<std::string> arguments{std::string(program_name), "-o",
                                       "ro,default_permissions,fsname=ondrelmoor-dat,subtype=ondrelmoor-dat"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    // fuse_new may copy the arguments into memory of libfuse's own, which is ours to free.
    struct FreeArguments {
        fuse_args& args;
        ~FreeArguments() { fuse_opt_free_args(&args); }
    } free_arguments{args};
    // libfuse says on standard error why each of these steps fails.
    fuse* fs = fuse_new(&args, &operations, sizeof operations, &state);
    if (fs == nullptr) return exit_failed;
    int status = exit_failed;
    if (fuse_mount(fs, options.mount_point.c_str()) == 0) {
        fuse_session* session = fuse_get_session(fs);
        if (fuse_daemonize(options.foreground ? 1 : 0) == 0 && fuse_set_signal_handlers(session) == 0) {
            if (!options.foreground) {
                ::openlog("ondrelmoor-dat", LOG_PID, LOG_DAEMON);
                state.in_background = true;
            }
            // 0 when unmounted, the signal's number when stopped by one, a negative errno on failure.
            status = fuse_loop_mt(fs, 0) >= 0 ? exit_ok : exit_failed;
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    return status;
}

}  // namespace

int run_mount(const MountOptions& options) {
    if (auto problem = unusable_mount_point(options.mount_point)) {
        diagnose(options.mount_point, *problem);
        return exit_usage;
    }
    Mounted state;
    state.paths = options.archives;
    state.verbose = options.verbose;
    for (const std::string& path : options.archives) {
        auto archive = open_archive(path);
        if (!archive) return exit_failed;
        state.archives.push_back(std::move(*archive));
    }
    state.tree = MountTree::build(state.archives, options.kinds);
    if (options.verbose) {
        for (const Shadowed& shadow : state.tree.shadowed()) {
            say(hex_id(shadow.id) + " of " + state.paths[shadow.hidden] + " is hidden by " + state.paths[shadow.shown]);
        }
    }

    return serve(state, options);
}

}  // namespace ondrelmoor_cli
