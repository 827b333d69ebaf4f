// The benchmark suite: every figure beside a floor measured in the same run on the same bytes,
// all measurements interleaved round by round, medians reported, warm or cold cache said.
// Prints a Markdown table on standard output; progress goes to standard error.
#include <fcntl.h>
#include <lz4.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_archive.hpp"
#include "counting_allocator.hpp"
#include "remove_on_signal.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.hpp"
#include "support/archive_writer.hpp"
#include "support/temp_file.hpp"

extern char** environ;

namespace ondrelmoor_dat::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void sink(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Makes the next read of the file come from the disk (the file was synced when written).
void drop_from_cache(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    ::close(fd);
}

// The share of the file's pages in the page cache: tells whether dropping them worked (a
// container may not be allowed to).
double resident_share(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    const off_t length = ::lseek(fd, 0, SEEK_END);
    void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 1;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((static_cast<std::size_t>(length) + page - 1) / page);
    double share = 1;
    if (::mincore(map, static_cast<std::size_t>(length), in_core.data()) == 0) {
        share = static_cast<double>(std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return c & 1; })) /
                static_cast<double>(in_core.size());
    }
    ::munmap(map, static_cast<std::size_t>(length));
    return share;
}

// cat's method: read() into one 128 KiB buffer from the start of the file to its end.
double cat_file(const std::filesystem::path& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static std::vector<std::uint8_t> buffer(128 * 1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) sink(buffer.data());
    ::close(fd);
    return seconds(start);
}

constexpr std::size_t visit_window = 512 * 1024;

// The reading a visit does and nothing else: the file front to back in reads of the visit's
// 512 KiB window, each starting where the last one ended.
double read_as_the_visit_does(const std::filesystem::path& path) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static std::vector<std::uint8_t> buffer(visit_window);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got <= 0) break;
        sink(buffer.data());
        if (static_cast<std::size_t>(got) < visit_window) break;
        at += static_cast<off_t>(visit_window);
    }
    ::close(fd);
    return seconds(start);
}

// A read a visit made: where, how many bytes it got, and whether it filled the visit's window
// (else it was a read behind the window, for a chain that steps back).
struct LoggedRead {
    std::uint64_t offset;
    std::size_t length;
    bool window;
};

// A file read with one positioned read a call, which notes where each read went and how long it
// was: the reads a visit makes, kept to be made again without it.
class ReadLog final : public ByteSource {
public:
    ReadLog(const std::filesystem::path& path, std::uint64_t length)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), length_(length) {}
    ReadLog(const ReadLog&) = delete;
    ReadLog& operator=(const ReadLog&) = delete;
    ~ReadLog() override { if (fd_ >= 0) ::close(fd_); }

    [[nodiscard]] std::uint64_t length() const override { return length_; }
    [[nodiscard]] std::expected<std::size_t, IoError> read_at(std::uint64_t offset,
                                                              std::span<const std::span<std::uint8_t>> parts) const override {
        std::size_t done = 0;
        for (const auto& part : parts) {
            const ssize_t got = ::pread(fd_, part.data(), part.size(), static_cast<off_t>(offset + done));
            if (got < 0) return std::unexpected(IoError::from_errno(errno));
            done += static_cast<std::size_t>(got);
            if (static_cast<std::size_t>(got) < part.size()) break;
        }
        if (recording_) {
            std::size_t asked = 0;
            for (const auto& part : parts) asked += part.size();
            reads_.push_back({offset, done, asked == visit_window});
        }
        return done;
    }
    void record() const { reads_.clear(); recording_ = true; }
    [[nodiscard]] const std::vector<LoggedRead>& reads() const { return reads_; }

private:
    int fd_;
    std::uint64_t length_;
    mutable bool recording_ = false;
    mutable std::vector<LoggedRead> reads_;
};

// The reads a visit of the stored bytes makes, in its order: its windows, and the reads behind
// them for chains that step back further than a window keeps.
std::vector<LoggedRead> reads_of_a_visit(const std::filesystem::path& path) {
    auto source = std::make_unique<ReadLog>(path, std::filesystem::file_size(path));
    const ReadLog& log = *source;
    auto db = DatDatabase::open_source(std::move(source));
    if (!db) std::abort();
    log.record();
    if (!db->visit_records([](const DatFileEntry&, const auto&) { return true; }, {.stored = true})) std::abort();
    return log.reads();
}

// Those reads made again, into one buffer, and nothing else.
double replay_reads(const std::filesystem::path& path, const std::vector<LoggedRead>& reads) {
    static std::vector<std::uint8_t> buffer;
    for (const auto& read : reads) buffer.resize(std::max(buffer.size(), read.length));
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (const auto& read : reads) {
        if (::pread(fd, buffer.data(), read.length, static_cast<off_t>(read.offset)) < 0) std::abort();
        sink(buffer.data());
    }
    ::close(fd);
    return seconds(start);
}

// Where each record's chain starts and where its entry lies in the index, in the order a visit
// takes them (by offset, then by id).
std::vector<std::pair<std::uint32_t, std::uint32_t>> entries_in_file_order(const FileIndex& index) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed;
    std::uint32_t position = 0;
    for (const auto& [id, entry] : index) placed.emplace_back(entry.offset, position++);
    std::ranges::stable_sort(placed, {}, [](const auto& p) { return p.first; });
    return placed;
}

// What a visit cannot do without, and nothing else: its reads made again into buffers like its
// own (two windows taking turns, since the window before stays, and one for the reads behind
// them), and after each window read the index entry of every record that starts in it, in file
// order, fetched eight ahead as the visit does. No chain is walked and no record handed over.
double replay_reads_and_entries(const std::filesystem::path& path, const std::vector<LoggedRead>& reads,
                                const FileIndex& index, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& placed) {
    struct HugeBuffer {
        std::uint8_t* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(std::size_t{2} << 20, std::size_t{2} << 20));
        HugeBuffer() { ::madvise(bytes, std::size_t{2} << 20, MADV_HUGEPAGE); }
    };
    static HugeBuffer windows[2];
    static std::vector<std::uint8_t> behind(visit_window);
    const auto first = index.begin();
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t next = 0;
    unsigned turn = 0;
    std::uint64_t sum = 0;
    for (const auto& read : reads) {
        std::uint8_t* into = read.window ? windows[turn ^= 1].bytes : behind.data();
        if (read.length > (read.window ? visit_window : behind.size())) std::abort();
        if (::pread(fd, into, read.length, static_cast<off_t>(read.offset)) < 0) std::abort();
        sink(into);
        if (!read.window) continue;
        for (; next < placed.size() && placed[next].first < read.offset + read.length; ++next) {
            if (next + 8 < placed.size()) __builtin_prefetch(&first[placed[next + 8].second].second);
            const DatFileEntry& entry = first[placed[next].second].second;
            sum += entry.size + entry.bit_flags;
        }
    }
    ::close(fd);
    sink(&sum);
    return seconds(start);
}

// cat's method on `parts` threads, each reading its own share of the file with pread: how far
// this machine's copying out of the page cache scales with threads, the part of any whole-file
// read that more threads may not shorten.
double cat_file_in_parts(const std::filesystem::path& path, unsigned parts) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t length = ::lseek(fd, 0, SEEK_END);
    std::vector<std::thread> pool;
    for (unsigned k = 0; k < parts; ++k) {
        pool.emplace_back([=] {
            std::vector<std::uint8_t> buffer(128 * 1024);
            const off_t end = length * (k + 1) / parts;
            for (off_t at = length * k / parts; at < end;) {
                const ssize_t got = ::pread(fd, buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - at)), at);
                if (got <= 0) break;
                sink(buffer.data());
                at += got;
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    ::close(fd);
    return seconds(start);
}

bool read_fully(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The floor of any per-record read: one pread of each record's stored bytes (as if every record
// lay in one block), in file order, into one reused buffer.
double pread_each(const std::filesystem::path& path, const std::vector<StoredRecord>& records) {
    static std::vector<std::uint8_t> buffer;
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (const auto& r : records) {
        if (buffer.size() < r.stored_size) buffer.resize(r.stored_size);
        if (::pread(fd, buffer.data(), r.stored_size, static_cast<off_t>(r.offset) + 4) < 0) std::abort();
        sink(buffer.data());
    }
    ::close(fd);
    return seconds(start);
}

// The offsets of every directory node, found by walking the tree once (not timed).
std::vector<std::uint32_t> node_offsets(const DatDatabase& db) {
    std::vector<std::uint32_t> found;
    std::vector<std::uint32_t> to_visit{db.header().root_offset};
    while (!to_visit.empty()) {
        const std::uint32_t at = to_visit.back();
        to_visit.pop_back();
        if (at == 0) continue;
        found.push_back(at);
        auto node = db.read_file_data(at, DatDirectoryNode::encoded_size);
        if (!node) break;
        auto word = [&](std::size_t k) {
            std::uint32_t v = 0;
            std::memcpy(&v, node->data() + 4 * k, 4);
            return v;
        };
        if (word(0) == 0) continue;
        const std::size_t followed = std::min<std::size_t>(word(DatDirectoryNode::branch_slots) + 1, DatDirectoryNode::branch_slots);
        for (std::size_t j = 0; j < followed; ++j) to_visit.push_back(word(j));
    }
    return found;
}

// The floor of opening: one read of a whole node (link word and 1716 bytes) per node, as if
// every node lay in one block, and nothing else.
double read_nodes(const std::filesystem::path& path, const std::vector<std::uint32_t>& nodes) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t node[DatDirectoryNode::encoded_size + 4];
    for (const std::uint32_t at : nodes) {
        if (!read_fully(fd, at, node, sizeof node)) break;
        sink(node);
    }
    ::close(fd);
    return seconds(start);
}

// A floor for opening: one read per node, each node's entries copied into an array made for the
// open, as any index must at least do. Sets the open's per-entry figures against what the same
// reads and copies cost at the same size.
double read_nodes_into_array(const std::filesystem::path& path, const std::vector<std::uint32_t>& nodes,
                             std::size_t entries) {
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto index = std::make_unique_for_overwrite<std::uint8_t[]>(entries * DatFileEntry::encoded_size);
    std::size_t filled = 0;
    std::uint8_t node[DatDirectoryNode::encoded_size + 4];
    constexpr std::size_t count_at = 4 + 4 * DatDirectoryNode::branch_slots;
    for (const std::uint32_t at : nodes) {
        if (!read_fully(fd, at, node, sizeof node)) break;
        std::uint32_t count = 0;
        std::memcpy(&count, node + count_at, 4);
        const std::size_t bytes = std::min<std::size_t>(count, DatDirectoryNode::max_entries) * DatFileEntry::encoded_size;
        if (filled + bytes > entries * DatFileEntry::encoded_size) break;
        std::memcpy(index.get() + filled, node + count_at + 4, bytes);
        filled += bytes;
    }
    sink(index.get());
    ::close(fd);
    return seconds(start);
}

// An archive whose directory holds `count` entries and nothing else, laid out as the client's
// own (a search tree by id), for the cost of opening.
struct DirectoryArchive {
    explicit DirectoryArchive(std::uint32_t count) {
        testing::ArchiveWriter writer(1024);
        std::vector<DatFileEntry> entries(count);
        for (std::uint32_t k = 0; k < count; ++k) entries[k].id = 0x01000000 + k * 3;
        writer.add_search_tree(entries);
        const auto image = writer.bytes();
        file.emplace(image);
        auto db = DatDatabase::open(file->path());
        if (db) nodes = node_offsets(*db);
        entry_count = count;
    }
    std::optional<testing::TempFile> file;
    std::vector<std::uint32_t> nodes;
    std::uint32_t entry_count = 0;
};

// A copy of the benchmark archive beside it, removed with it.
struct MappedCopy {
    explicit MappedCopy(const BenchArchive& archive) : path(archive.directory() / "mapped-copy.dat") {
        also_remove_on_signal(path);
        std::filesystem::copy_file(archive.path(), path, std::filesystem::copy_options::overwrite_existing);
    }
    MappedCopy(const MappedCopy&) = delete;
    MappedCopy& operator=(const MappedCopy&) = delete;
    ~MappedCopy() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::filesystem::path path;
};

struct Measurement {
    std::string name;
    std::function<double()> run;  // seconds for one pass
    std::vector<double> times;
};

// One run of a measurement: its time, the CPU time of the calling thread, and the page faults of
// the process meanwhile. What tells a measurement that was slowed from one that did more work.
struct Sample {
    double seconds;
    double thread_cpu_seconds;
    long minor_faults;
    long major_faults;
};

Sample run_once(Measurement& x) {
    const auto thread_cpu = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu_before = thread_cpu();
    const double seconds = x.run();
    const double cpu = thread_cpu() - cpu_before;
    getrusage(RUSAGE_SELF, &after);
    return {seconds, cpu, after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt};
}

void print_sample(std::FILE* to, const Measurement& x, const Sample& sample) {
    std::fprintf(to, "%-34s %8.2f ms  this thread's CPU %8.2f ms  minor faults %7ld  major %5ld\n", x.name.c_str(),
                 sample.seconds * 1e3, sample.thread_cpu_seconds * 1e3, sample.minor_faults, sample.major_faults);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Row {
    std::string figure, cache, measured, floor, ratio, target, result;
};

std::string fmt(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
std::string rate(double bytes, double s) { return fmt("%.2f GB/s", bytes / s / 1e9); }
// A ratio beside its target, with a third decimal where two would show it equal to the target
// (0.597 printed as "0.60×" beside "≥ 0.6×" reads as a pass).
std::string ratio_text(double ratio, double limit) {
    return fmt(std::abs(std::round(ratio * 100) / 100 - limit) < 1e-9 ? "%.3f×" : "%.2f×", ratio);
}

// Runs a program to its end with its output thrown away: its wall time, and its CPU time in
// `cpu`. Any failure ends the benchmark.
double run_program(const char* program, const std::vector<std::string>& arguments, double* cpu = nullptr) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    if (cpu) {
        *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return wall;
}

double run_tool(const std::vector<std::string>& arguments, double* cpu = nullptr) {
#ifdef ONDRELMOOR_TOOL_PATH
    return run_program(ONDRELMOOR_TOOL_PATH, arguments, cpu);
#else
    static_cast<void>(arguments);
    static_cast<void>(cpu);
    return 0;
#endif
}

// The memory an open takes at its peak and keeps, measured in a process of its own: in this one
// the library's pool of warm blocks, filled by the measurements before, would lend the index
// blocks already counted. Writes "KEPT PEAK" (bytes) to `result`.
int measure_memory_of_open(const char* archive_path, const char* result) {
    reset_peak();
    const std::size_t before = bytes_in_use();
    std::size_t kept = 0;
    {
        auto db = DatDatabase::open(archive_path);
        if (!db) return 1;
        kept = bytes_in_use() - before;  // what the open archive holds: its index, chunks and all
    }
    std::FILE* out = std::fopen(result, "w");
    if (out == nullptr) return 1;
    std::fprintf(out, "%zu %zu\n", kept, peak_bytes() - before);
    return std::fclose(out) == 0 ? 0 : 1;
}

std::pair<std::size_t, std::size_t> memory_of_open(const std::filesystem::path& archive_path,
                                                   const std::filesystem::path& result) {
    run_program("/proc/self/exe", {"--memory-of-open", archive_path.string(), result.string()});
    std::size_t kept = 0;
    std::size_t peak = 0;
    std::FILE* in = std::fopen(result.c_str(), "r");
    if (in == nullptr || std::fscanf(in, "%zu %zu", &kept, &peak) != 2) std::abort();
    std::fclose(in);
    std::filesystem::remove(result);
    return {kept, peak};
}

}  // namespace
}  // namespace ondrelmoor_dat::bench

int main(int argc, char** argv) {
    using namespace ondrelmoor_dat;
    using namespace ondrelmoor_dat::bench;
    if (argc == 4 && std::string_view(argv[1]) == "--memory-of-open") return measure_memory_of_open(argv[2], argv[3]);
    const bool quick = quick_mode_requested();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : quick ? 3 : 5;

    const BenchArchive& archive = bench_archive();
    if (!archive.problem().empty()) {
        std::fprintf(stderr, "bench archive unusable: %s\n", archive.problem().c_str());
        return 1;
    }
    const auto& path = archive.path();
    auto from_file = DatDatabase::open(path);
    // The mapping is of a copy: pages mapped are pinned in the page cache, and the cold figures
    // need the archive's own pages to be droppable.
    MappedCopy copy(archive);
    auto mapped = DatDatabase::open(copy.path, OpenOptions{.map = true});
    if (!from_file || !mapped) return 1;
    const std::vector<StoredRecord> in_file_order = archive.select(std::nullopt, Order::file);
    const std::vector<StoredRecord> in_id_order = archive.select(std::nullopt, Order::id);
    double stored_bytes = 0, decoded_bytes = 0;
    for (const auto& r : in_file_order) {
        stored_bytes += r.stored_size;
        decoded_bytes += r.size;
    }

    // The memcpy floor copies each record's stored bytes from an image of the file in memory.
    std::vector<std::uint8_t> image(archive.file_size());
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!read_fully(fd, 0, image.data(), image.size())) return 1;
        ::close(fd);
    }

    // The archive's own compressed records, and the same bytes compressed with LZ4.
    std::vector<std::vector<std::uint8_t>> lrs_inputs, lz4_inputs;
    std::vector<int> raw_sizes;
    double compressed_output = 0;
    for (const auto& r : in_file_order) {
        if (!r.compressed) continue;
        auto stored = from_file->read_file_data(r.offset, r.stored_size);
        const auto raw = decompress_lrs(*stored);
        std::vector<std::uint8_t> lz4(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(lz4.data()),
                                           static_cast<int>(raw.size()), static_cast<int>(lz4.size()));
        lz4.resize(static_cast<std::size_t>(n));
        lrs_inputs.push_back(std::move(*stored));
        lz4_inputs.push_back(std::move(lz4));
        raw_sizes.push_back(static_cast<int>(raw.size()));
        compressed_output += static_cast<double>(raw.size());
    }

    const std::vector<std::uint32_t> nodes = node_offsets(*from_file);
    std::vector<std::unique_ptr<DirectoryArchive>> scaling;
    for (std::uint32_t count : {10'000u, 100'000u, 1'000'000u}) {
        scaling.push_back(std::make_unique<DirectoryArchive>(quick ? count / 10 : count));
    }

    std::vector<std::uint8_t> buffer;
    auto loop = [&](const DatDatabase& db, const std::vector<StoredRecord>& records, bool decoded) {
        const auto start = Clock::now();
        for (const auto& r : records) {
            auto ok = decoded ? db.get_file_into(r.id, buffer) : db.read_file_data_into(r.offset, r.stored_size, buffer);
            if (!ok) std::abort();
            sink(buffer.data());
        }
        return seconds(start);
    };
    auto visit = [&](const DatDatabase& db, bool stored) {
        const auto start = Clock::now();
        auto done = db.visit_records([](const DatFileEntry&, const auto& record) {
            sink(record->data());
            return true;
        }, {.stored = stored});
        if (!done) std::abort();
        return seconds(start);
    };
    auto visit_pieces = [&](const DatDatabase& db) {
        const auto start = Clock::now();
        auto done = db.visit_record_pieces([](const DatFileEntry&, const auto& record) {
            if (!record->pieces().empty()) sink(record->pieces().front().data());
            return true;
        }, {.stored = true});
        if (!done) std::abort();
        return seconds(start);
    };
    double two_thread_cpu_share = 0;
    auto threads = [&](int count) {
        const auto start = Clock::now();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::vector<std::thread> pool;
        for (int t = 0; t < count; ++t) {
            pool.emplace_back([&, t] {
                std::vector<std::uint8_t> own;
                for (std::size_t k = static_cast<std::size_t>(t); k < in_file_order.size(); k += static_cast<std::size_t>(count)) {
                    if (!from_file->get_file_into(in_file_order[k].id, own)) std::abort();
                }
            });
        }
        for (auto& thread : pool) thread.join();
        getrusage(RUSAGE_SELF, &after);
        const double wall = seconds(start);
        auto cpu = [](const rusage& u) {
            return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        if (count == 2) two_thread_cpu_share = std::max(two_thread_cpu_share, (cpu(after) - cpu(before)) / wall);
        return wall;
    };

    std::vector<Measurement> m;
    auto add = [&](std::string name, std::function<double()> run) { m.push_back({std::move(name), std::move(run), {}}); };
    add("cat", [&] { return cat_file(path); });
    double resident_after_drop = 0;  // the most of the file a drop left in the page cache
    auto drop = [&] {
        drop_from_cache(path);
        resident_after_drop = std::max(resident_after_drop, resident_share(path));
    };
    add("cat cold", [&] { drop(); return cat_file(path); });
    add("window reads", [&] { return read_as_the_visit_does(path); });
    const auto visit_reads = reads_of_a_visit(path);
    add("visit's reads", [&] { return replay_reads(path, visit_reads); });
    const auto placed = entries_in_file_order(from_file->file_index());
    add("visit's reads and entries",
        [&] { return replay_reads_and_entries(path, visit_reads, from_file->file_index(), placed); });
    add("pread per record", [&] { return pread_each(path, in_file_order); });
    add("memcpy", [&] {
        const auto start = Clock::now();
        std::vector<std::uint8_t>& out = buffer;
        for (const auto& r : in_file_order) {
            const std::size_t n = std::min<std::size_t>(r.stored_size, image.size() - r.offset - 4);
            if (out.size() < n) out.resize(n);
            std::memcpy(out.data(), image.data() + r.offset + 4, n);
            sink(out.data());
        }
        return seconds(start);
    });
    add("visit stored", [&] { return visit(*from_file, true); });
    add("visit stored cold", [&] { drop(); return visit(*from_file, true); });
    add("visit decoded", [&] { return visit(*from_file, false); });
    add("visit pieces", [&] { return visit_pieces(*from_file); });
    add("mapped visit pieces", [&] { return visit_pieces(*mapped); });
    add("mapped read_file_data_into", [&] { return loop(*mapped, in_file_order, false); });
    add("mapped get_file_into", [&] { return loop(*mapped, in_file_order, true); });
    add("read_file_data_into file order", [&] { return loop(*from_file, in_file_order, false); });
    add("get_file_into file order", [&] { return loop(*from_file, in_file_order, true); });
    add("get_file id order", [&] {
        const auto start = Clock::now();
        for (const auto& r : in_id_order) {
            auto got = from_file->get_file(r.id);
            if (!got) std::abort();
            sink(got->data());
        }
        return seconds(start);
    });
    add("decompress_lrs", [&] {
        const auto start = Clock::now();
        for (const auto& input : lrs_inputs) {
            const auto out = decompress_lrs(input);
            sink(out.data());
        }
        return seconds(start);
    });
    add("judge_record", [&] {
        DatFileEntry compressed;
        compressed.bit_flags = DatFileEntry::compressed_flag;
        const auto start = Clock::now();
        for (const auto& input : lrs_inputs) {
            const RecordVerdict verdict = judge_record(compressed, std::span<const std::uint8_t>(input));
            if (verdict.problem != RecordProblem::none) std::abort();
        }
        return seconds(start);
    });
    add("LZ4_decompress_safe", [&] {
        const auto start = Clock::now();
        for (std::size_t k = 0; k < lz4_inputs.size(); ++k) {
            std::vector<std::uint8_t> out(static_cast<std::size_t>(raw_sizes[k]));  // a fresh buffer, as decompress_lrs makes
            LZ4_decompress_safe(reinterpret_cast<const char*>(lz4_inputs[k].data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(lz4_inputs[k].size()), raw_sizes[k]);
            sink(out.data());
        }
        return seconds(start);
    });
    add("open", [&] {
        const auto start = Clock::now();
        auto db = DatDatabase::open(path);
        const double s = seconds(start);
        if (!db) std::abort();
        return s;
    });
    add("one read per node", [&] { return read_nodes(path, nodes); });
    for (std::size_t k = 0; k < scaling.size(); ++k) {
        // Small archives open in a millisecond: each sample opens them often enough to last
        // about as long as one open of the largest, so that timer and noise weigh alike.
        const std::size_t repeats = std::max<std::size_t>(1, scaling.back()->entry_count / scaling[k]->entry_count);
        add("open " + std::to_string(k), [&, k, repeats] {
            const auto start = Clock::now();
            for (std::size_t r = 0; r < repeats; ++r) {
                auto db = DatDatabase::open(scaling[k]->file->path());
                if (!db) std::abort();
            }
            return seconds(start) / static_cast<double>(repeats);
        });
        add("node reads " + std::to_string(k), [&, k, repeats] {
            double total = 0;
            for (std::size_t r = 0; r < repeats; ++r) {
                total += read_nodes_into_array(scaling[k]->file->path(), scaling[k]->nodes, scaling[k]->entry_count);
            }
            return total / static_cast<double>(repeats);
        });
    }
#ifdef ONDRELMOOR_TOOL_PATH
    double check_two_cpu_share = 0;
    add("get_file_into id order", [&] { return loop(*from_file, in_id_order, true); });
    add("check --jobs 1", [&] { return run_tool({"check", "--quiet", "--jobs", "1", path.string()}); });
    add("cat process", [&] { return run_program("/bin/cat", {path.string()}); });
    // The archive against itself: every record matches, so every one is confirmed byte by byte,
    // the most diff ever reads.
    add("diff same", [&] { return run_tool({"diff", path.string(), path.string()}); });
    // What --jobs cannot divide: the process's start, its open of the archive and its exit.
    const std::string one_id = std::to_string(in_file_order.front().id);
    add("cat one record", [&] { return run_tool({"cat", path.string(), one_id}); });
    add("cat 1 of 1 thread", [&] { return cat_file_in_parts(path, 1); });
    add("cat 2 threads", [&] { return cat_file_in_parts(path, 2); });
    add("check --jobs 2", [&] {
        double cpu = 0;
        const double wall = run_tool({"check", "--quiet", "--jobs", "2", path.string()}, &cpu);
        check_two_cpu_share = std::max(check_two_cpu_share, cpu / wall);
        return wall;
    });
#endif
    add("1 thread", [&] { return threads(1); });
    add("2 threads", [&] { return threads(2); });

    // ONDRELMOOR_BENCH_ONLY="memcpy,mapped visit pieces" runs those measurements alone: how to find
    // which neighbour disturbs a figure. The table is then incomplete and is not written.
    if (const char* only = std::getenv("ONDRELMOOR_BENCH_ONLY")) {
        const std::string wanted = std::string(",") + only + ",";
        std::erase_if(m, [&](const Measurement& x) { return wanted.find("," + x.name + ",") == std::string::npos; });
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < m.size(); ++k) {
                Measurement& x = m[(k + static_cast<std::size_t>(round)) % m.size()];
                print_sample(stdout, x, run_once(x));
            }
        }
        return 0;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        for (std::size_t k = 0; k < m.size(); ++k) {
            Measurement& x = m[(k + static_cast<std::size_t>(round)) % m.size()];  // a different order each round
            // Each sample is the second of two runs back to back. On this kind of machine (a
            // virtual one with two vCPUs), a run that follows a measurement that kept the other
            // vCPU busy (the threads, the tool's runs) can take two to four times as long, with
            // no page fault, no allocation and the same CPU time as wall time; an untimed run
            // first makes each figure that of the measurement itself, whatever ran before it.
            static_cast<void>(x.run());
            const Sample sample = run_once(x);
            x.times.push_back(sample.seconds);
            // ONDRELMOOR_BENCH_FAULTS=1 shows every sample on standard error.
            if (std::getenv("ONDRELMOOR_BENCH_FAULTS") != nullptr) print_sample(stderr, x, sample);
        }
    }
    std::map<std::string, double> t;
    for (const auto& x : m) t[x.name] = median(x.times);

    // Peak memory of opening, beside the index it keeps (once, outside the timed rounds).
    const auto [kept, peak] = memory_of_open(path, archive.directory() / "memory-of-open.txt");
    const double peak_ratio = static_cast<double>(peak) / static_cast<double>(kept);

    std::vector<Row> rows;
    auto time_row = [&](const char* figure, const char* cache, const std::string& what, const std::string& floor_name,
                        const char* floor_label, double limit, double bytes) {
        const double ratio = t[what] / t[floor_name];
        rows.push_back({figure, cache, rate(bytes, t[what]), fmt("%.2f GB/s ", bytes / t[floor_name] / 1e9) + floor_label,
                        ratio_text(ratio, limit) + " the time", fmt("≤ %.1f×", limit), ratio <= limit ? "PASS" : "MISS"});
    };
    auto rate_row = [&](const char* figure, const char* cache, const std::string& what, const std::string& floor_name,
                        const char* floor_label, double limit, double bytes, double floor_bytes) {
        const double ratio = (bytes / t[what]) / (floor_bytes / t[floor_name]);
        rows.push_back({figure, cache, rate(bytes, t[what]), rate(floor_bytes, t[floor_name]) + " " + floor_label,
                        ratio_text(ratio, limit) + " the rate", fmt("≥ %.1f×", limit), ratio >= limit ? "PASS" : "MISS"});
    };
    const double file_bytes = static_cast<double>(archive.file_size());
    time_row("Whole-archive visit, stored bytes", "warm", "visit stored", "cat", "(cat of the file)", 1.3, stored_bytes);
    if (resident_after_drop < 0.05) {
        time_row("Whole-archive visit, stored bytes", "cold", "visit stored cold", "cat cold", "(cat of the file)", 1.1, stored_bytes);
    } else {
        rows.push_back({"Whole-archive visit, stored bytes", "cold", rate(stored_bytes, t["visit stored cold"]),
                        rate(stored_bytes, t["cat cold"]) + " (cat of the file)",
                        fmt("not measurable: %.0f %% of the file stayed cached after the drop", 100 * resident_after_drop),
                        "≤ 1.1×", "n/a"});
    }
    time_row("Whole-archive visit in pieces, stored bytes", "warm", "visit pieces", "cat", "(cat of the file)", 1.3,
             stored_bytes);
    rows.push_back({"The visit's reading alone: the file in 512 KiB reads", "warm",
                    rate(file_bytes, t["window reads"]), rate(file_bytes, t["cat"]) + " (cat of the file)",
                    fmt("%.2f× the time", t["window reads"] / t["cat"]), "—", "floor"});
    std::uint64_t visit_read_bytes = 0;
    for (const auto& read : visit_reads) visit_read_bytes += read.length;
    rows.push_back({"The visit's own reads made again, nothing else (" + std::to_string(visit_reads.size()) + " reads, " +
                        fmt("%.0f MB", static_cast<double>(visit_read_bytes) / 1e6) +
                        ": its windows, and the reads behind them for chains that step back)",
                    "warm", rate(file_bytes, t["visit's reads"]), rate(file_bytes, t["cat"]) + " (cat of the file)",
                    fmt("%.2f× the time", t["visit's reads"] / t["cat"]), "—", "floor"});
    rows.push_back({"The same reads into two windows taking turns, as the visit's are, and after each the index entry of "
                    "every record starting in it (a visit that walks no chain and hands nothing over)",
                    "warm", rate(file_bytes, t["visit's reads and entries"]), rate(file_bytes, t["cat"]) + " (cat of the file)",
                    fmt("%.2f× the time", t["visit's reads and entries"] / t["cat"]), "—", "floor"});
    rows.push_back({"The visit in pieces beyond that floor: its own work on each record (the chain walked, the pieces "
                    "listed, the visitor called)", "warm",
                    fmt("%.0f ns a record", (t["visit pieces"] - t["visit's reads and entries"]) * 1e9 /
                                                static_cast<double>(placed.size())),
                    fmt("%.1f ms (the row above)", t["visit's reads and entries"] * 1e3),
                    fmt("%.2f× cat's time", (t["visit pieces"] - t["visit's reads and entries"]) / t["cat"]), "—", "info"});
    rate_row("Mapped source, every record (read_file_data_into)", "warm", "mapped read_file_data_into", "memcpy",
             "(memcpy of the same bytes)", 0.6, stored_bytes, stored_bytes);
    rate_row("Mapped source, visit in pieces, stored bytes", "warm", "mapped visit pieces", "memcpy",
             "(memcpy of the same bytes)", 0.8, stored_bytes, stored_bytes);
    time_row("get_file_into loop, file order", "warm", "get_file_into file order", "cat", "(cat of the file)", 2.0, decoded_bytes);
    rows.push_back({"read_file_data_into loop, file order", "warm", rate(stored_bytes, t["read_file_data_into file order"]),
                    rate(file_bytes, t["cat"]) + " (cat of the file)",
                    fmt("%.2f× the time", t["read_file_data_into file order"] / t["cat"]), "—", "info"});
    // What any per-record read costs here: a system call per record, whatever the library does.
    rows.push_back({"One pread per record, file order (a floor of the two rows above)", "warm",
                    rate(stored_bytes, t["pread per record"]), rate(file_bytes, t["cat"]) + " (cat of the file)",
                    fmt("%.2f× the time", t["pread per record"] / t["cat"]), "—", "floor"});
    rows.push_back({"read_file_data_into loop vs one pread per record", "warm",
                    rate(stored_bytes, t["read_file_data_into file order"]),
                    rate(stored_bytes, t["pread per record"]) + " (one pread per record)",
                    fmt("%.2f× the time", t["read_file_data_into file order"] / t["pread per record"]), "—", "info"});
    const std::string best = t["visit decoded"] <= t["mapped get_file_into"] ? "visit decoded" : "mapped get_file_into";
    rate_row(best == "visit decoded" ? "Every record as get_file gives it: visit" : "Every record as get_file gives it: mapped get_file_into",
             "warm", best, "get_file id order", "(get_file loop, id order)", 3.0, decoded_bytes, decoded_bytes);
    rate_row("decompress_lrs on the archive's compressed records", "memory", "decompress_lrs", "LZ4_decompress_safe",
             "(LZ4 on the same records)", 0.6, compressed_output, compressed_output);
    rows.push_back({"judge_record on the same records (the verdict alone, as check makes it)", "memory",
                    rate(compressed_output, t["judge_record"]), rate(compressed_output, t["decompress_lrs"]) + " (decompress_lrs)",
                    fmt("%.2f× the time", t["judge_record"] / t["decompress_lrs"]), "—", "info"});
    {
        const double ratio = t["open"] / t["one read per node"];
        rows.push_back({"open (header, directory walk, index)", "warm", fmt("%.2f ms", t["open"] * 1e3),
                        fmt("%.2f ms (one read per node)", t["one read per node"] * 1e3), ratio_text(ratio, 3), "≤ 3×",
                        ratio <= 3 ? "PASS" : "MISS"});
        // The ns per entry of the measurements `name` 0, 1, 2 (one per size), and the spread from
        // the lowest to the highest.
        const auto per_entry = [&](const std::string& name) {
            double low = 1e9, high = 0;
            std::string text;
            for (std::size_t k = 0; k < scaling.size(); ++k) {
                const double ns = t[name + " " + std::to_string(k)] / scaling[k]->entry_count * 1e9;
                low = std::min(low, ns);
                high = std::max(high, ns);
                text += (k ? ", " : "") + fmt("%.0f ns", ns);
            }
            return std::pair{text, high / low};
        };
        const auto [per, spread] = per_entry("open");
        rows.push_back({"open, ns per entry at " + std::to_string(scaling[0]->entry_count) + " / " +
                            std::to_string(scaling[1]->entry_count) + " / " + std::to_string(scaling[2]->entry_count),
                        "warm", per, "the lowest of the three", ratio_text(spread, 1.2), "≤ 1.2×", spread <= 1.2 ? "PASS" : "MISS"});
        const auto [floor_per, floor_spread] = per_entry("node reads");
        rows.push_back({"One read per node, entries copied into an array, ns per entry at the same sizes", "warm",
                        floor_per, "the lowest of the three", fmt("%.2f×", floor_spread), "—", "floor"});
        rows.push_back({"open, peak memory", "—", fmt("%.2f MiB", static_cast<double>(peak) / (1 << 20)),
                        fmt("%.2f MiB (held once open)", static_cast<double>(kept) / (1 << 20)), ratio_text(peak_ratio, 1.5),
                        "≤ 1.5×", peak_ratio <= 1.5 ? "PASS" : "MISS"});
    }
    if (two_thread_cpu_share >= 1.8) {
        rate_row("get_file_into, 2 threads vs 1 (one open archive)", "warm", "2 threads", "1 thread", "(1 thread)", 1.7,
                 decoded_bytes, decoded_bytes);
    } else {
        rows.push_back({"get_file_into, 2 threads vs 1 (one open archive)", "warm", "—", "—",
                        fmt("not measurable: core busy (%.2f CPUs)", two_thread_cpu_share), "≥ 1.7×", "n/a"});
    }

#ifdef ONDRELMOOR_TOOL_PATH
    {
        const double ratio = t["check --jobs 1"] / t["get_file_into id order"];
        rows.push_back({"ondrelmoor-dat check --jobs 1 (whole process)", "warm", fmt("%.1f ms", t["check --jobs 1"] * 1e3),
                        fmt("%.1f ms (get_file_into loop, id order)", t["get_file_into id order"] * 1e3),
                        ratio_text(ratio, 1.2) + " the time", "≤ 1.2×", ratio <= 1.2 ? "PASS" : "MISS"});
        // What check does beyond reading the file, each measured in this process on the same bytes.
        const double check_floor = t["open"] + t["visit stored"] + t["judge_record"];
        rows.push_back({"Floor of check: open, visit of the stored bytes, judge_record of the compressed records", "warm",
                        fmt("%.1f ms", check_floor * 1e3), fmt("%.1f ms (cat of the file)", t["cat process"] * 1e3),
                        fmt("%.2f× the time", check_floor / t["cat process"]), "—", "floor"});
        const double to_cat = t["check --jobs 1"] / t["cat process"];
        rows.push_back({"ondrelmoor-dat check --jobs 1 vs cat (both whole processes)", "warm",
                        fmt("%.1f ms", t["check --jobs 1"] * 1e3), fmt("%.1f ms (cat of the file)", t["cat process"] * 1e3),
                        ratio_text(to_cat, 1.2) + " the time", "≤ 1.2×", to_cat <= 1.2 ? "PASS" : "MISS"});
        const double diff_ratio = t["diff same"] / (2 * t["check --jobs 1"]);
        rows.push_back({"ondrelmoor-dat diff of an archive with itself (every record confirmed)", "warm",
                        fmt("%.1f ms", t["diff same"] * 1e3),
                        fmt("%.1f ms (check --jobs 1 on both)", 2 * t["check --jobs 1"] * 1e3),
                        ratio_text(diff_ratio, 1.5) + " the time", "≤ 1.5×", diff_ratio <= 1.5 ? "PASS" : "MISS"});
        rows.push_back({"Reading the file on 2 threads vs 1 (cat's method, each thread a half)", "warm",
                        rate(file_bytes, t["cat 2 threads"]), rate(file_bytes, t["cat 1 of 1 thread"]) + " (1 thread)",
                        fmt("%.2f× the rate", t["cat 1 of 1 thread"] / t["cat 2 threads"]), "—", "floor"});
        // Amdahl's bound for --jobs 2 with this serial part, granting the rest a perfect 2×.
        const double serial = t["cat one record"];
        const double bound = t["check --jobs 1"] / (serial + (t["check --jobs 1"] - serial) / 2);
        rows.push_back({"ondrelmoor-dat cat of one record (start, open, exit: what --jobs cannot divide)", "warm",
                        fmt("%.1f ms", serial * 1e3), fmt("%.1f ms (check --jobs 1)", t["check --jobs 1"] * 1e3),
                        fmt("%.0f %% of it", 100 * serial / t["check --jobs 1"]) + fmt("; --jobs 2 at most %.2f× faster", bound), "—",
                        "floor"});
        const double speedup = t["check --jobs 1"] / t["check --jobs 2"];
        // Whether two cores were free is told by the in-process two-thread run: the tool itself
        // cannot show it, since its open runs on one thread whatever --jobs says.
        const std::string tool_share = fmt(" (the tool used %.2f CPUs)", check_two_cpu_share);
        if (two_thread_cpu_share >= 1.8) {
            rows.push_back({"ondrelmoor-dat check --jobs 2 vs --jobs 1", "warm", fmt("%.1f ms", t["check --jobs 2"] * 1e3),
                            fmt("%.1f ms (--jobs 1)", t["check --jobs 1"] * 1e3), ratio_text(speedup, 1.7) + " faster" + tool_share,
                            "≥ 1.7×", speedup >= 1.7 ? "PASS" : "MISS"});
        } else {
            rows.push_back({"ondrelmoor-dat check --jobs 2 vs --jobs 1", "warm", fmt("%.1f ms", t["check --jobs 2"] * 1e3),
                            fmt("%.1f ms (--jobs 1)", t["check --jobs 1"] * 1e3),
                            fmt("not measurable: core busy (%.2f CPUs in the two-thread run)", two_thread_cpu_share),
                            "≥ 1.7×", "n/a"});
        }
    }
#endif
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::printf("%s · %u cores · load average at start %.2f, %.2f, %.2f · archive: %.1f MiB, %zu records (%s) · "
                "median of %d interleaved rounds\n\n",
                when, std::thread::hardware_concurrency(), load[0], load[1], load[2], file_bytes / (1 << 20),
                in_file_order.size(), quick ? "quick" : "full", rounds);
    std::printf("| Figure | Cache | Measured | Floor, same run | Ratio | Target | Result |\n|---|---|--:|--:|--:|:-:|:-:|\n");
    int met = 0, targets = 0;
    for (const Row& r : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.cache.c_str(), r.measured.c_str(),
                    r.floor.c_str(), r.ratio.c_str(), r.target.c_str(), r.result.c_str());
        targets += r.result == "PASS" || r.result == "MISS";
        met += r.result == "PASS";
    }
    std::printf("\n%d of %d targets met. GB = 10^9 bytes; a rate counts the bytes a call hands over.\n", met, targets);
    return 0;
}
