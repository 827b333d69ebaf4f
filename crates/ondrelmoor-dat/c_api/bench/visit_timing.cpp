// The C++ yardstick of bindings/python/bench_records.py, so that both figures come from one run
// on one machine:
//   visit_timing make PATH RECORDS   writes an archive shaped like the benchmark suite's (1 KiB
//                                    blocks, records of 64 B to 4 KiB and a few of 64 to 256 KiB,
//                                    one in four compressed, one in four on a fragmented chain)
//   visit_timing time PATH RUNS      times DatDatabase::visit_records over it, then get_file of
//                                    every id in id order; prints "RECORDS BYTES VISIT_SECONDS
//                                    VISIT_CPU_SECONDS GET_FILE_SECONDS", each the least of RUNS
//   visit_timing walk PATH RUNS      times the C ABI's pull walk (odat_walk_next) over it; prints
//                                    "RECORDS BYTES WALK_SECONDS", the least of RUNS
//   visit_timing cursor PATH RUNS    the same for the C ABI's cursor filling one reused buffer
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <numeric>
#include <string_view>
#include <vector>

#include "ondrelmoor_dat/lib.hpp"
#include "ondrelmoor_dat/ondrelmoor_dat.h"
#include "support/archive_writer.hpp"
#include "support/lzss_compressor.hpp"
#include "synthetic_data.hpp"

namespace {

using namespace ondrelmoor_dat;

int make(const char* path, std::size_t count) {
    bench::Random random(0x0DA7'A5EEDULL);
    const std::vector<std::uint8_t> corpus = bench::make_corpus(std::size_t{8} << 20, 1);
    auto slice = [&](std::size_t low, std::size_t high) {
        const std::size_t size = random.log_uniform(low, high);
        return std::span(corpus).subspan(static_cast<std::size_t>(random.below(corpus.size() - size + 1)), size);
    };
    // Compressing is the slow part; compressed records draw from a pool compressed once.
    std::vector<std::vector<std::uint8_t>> pool;
    for (int k = 0; k < 48; ++k) pool.push_back(testing::compress_lrs(slice(64, 4096)));

    std::vector<std::uint32_t> ids(count);
    std::iota(ids.begin(), ids.end(), 0x06000000u);
    for (std::size_t k = count; k > 1; --k) std::swap(ids[k - 1], ids[random.below(k)]);

    testing::ArchiveWriter writer(1024);
    std::vector<DatFileEntry> entries;
    for (const std::uint32_t id : ids) {
        DatFileEntry entry;
        entry.id = id;
        const bool fragmented = random.below(4) == 0;
        std::span<const std::uint8_t> stored;
        if (random.below(4) == 0) {
            stored = pool[random.below(pool.size())];
            entry.bit_flags = DatFileEntry::compressed_flag;
        } else {
            stored = random.below(1000) == 0 ? slice(64 << 10, 256 << 10) : slice(64, 4096);
        }
        entry.offset = fragmented ? writer.add_fragmented_chain(stored) : writer.add_chain(stored);
        entry.size = static_cast<std::uint32_t>(stored.size());
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
    writer.add_search_tree(entries);
    const std::vector<std::uint8_t> image = writer.bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int time_visits(const char* path, int runs) {
    auto archive = DatDatabase::open(path);
    if (!archive) {
        std::fprintf(stderr, "visit_timing: %s\n", archive.error().debug().c_str());
        return 1;
    }
    double best_visit = 1e30;
    double best_visit_cpu = 1e30;
    double best_get = 1e30;
    std::size_t records = 0;
    std::uint64_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        records = 0;
        bytes = 0;
        auto start = std::chrono::steady_clock::now();
        const std::clock_t cpu_start = std::clock();
        auto visited = archive->visit_records([&](const DatFileEntry&, const auto& record) {
            ++records;
            if (record) bytes += record->size();
            return true;
        });
        best_visit = std::min(best_visit, seconds_since(start));
        best_visit_cpu = std::min(best_visit_cpu, static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        if (!visited) return 1;

        std::uint64_t fetched = 0;
        start = std::chrono::steady_clock::now();
        for (const auto& [id, entry] : archive->file_index()) {
            if (auto record = archive->get_file(id)) fetched += record->size();
        }
        best_get = std::min(best_get, seconds_since(start));
        if (fetched != bytes) return 1;
    }
    std::printf("%zu %llu %.6f %.6f %.6f\n", records, static_cast<unsigned long long>(bytes), best_visit,
                best_visit_cpu, best_get);
    return 0;
}

// Times `read_all(archive, count)` (false on a failure), which reads every record once and
// counts it; prints "RECORDS BYTES SECONDS", the least of `runs`.
template <typename ReadAll>
int time_reads(const char* path, int runs, ReadAll read_all) {
    odat_archive* archive = nullptr;
    if (odat_open(path, &archive, nullptr) != ODAT_OK) return 1;
    double best = 1e30;
    std::size_t records = 0;
    std::uint64_t bytes = 0;
    const auto count = [&](const odat_record* batch, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) bytes += batch[k].status == ODAT_OK ? batch[k].size : 0;
        records += size;
    };
    for (int run = 0; run < runs; ++run) {
        records = 0;
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        if (!read_all(archive, count)) return 1;
        best = std::min(best, seconds_since(start));
    }
    odat_close(archive);
    std::printf("%zu %llu %.6f\n", records, static_cast<unsigned long long>(bytes), best);
    return 0;
}

// The C ABI's pull walk over the same archive, as the bindings drive it: what any binding's walk
// costs before the binding does anything with a batch.
int time_walks(const char* path, int runs) {
    return time_reads(path, runs, [](odat_archive* archive, const auto& count) {
        odat_walk* walk = nullptr;
        if (odat_walk_begin(archive, nullptr, 0, 0, 256 << 10, &walk, nullptr) != ODAT_OK) return false;
        while (true) {
            const odat_record* batch = nullptr;
            std::size_t size = 0;
            const std::uint8_t* data = nullptr;
            std::size_t data_size = 0;
            if (odat_walk_next(walk, &batch, &size, &data, &data_size, nullptr) != ODAT_OK) return false;
            if (size == 0) break;
            count(batch, size);
        }
        odat_walk_end(walk);
        return true;
    });
}

// The C ABI's cursor filling one reused buffer, as the .NET package's walk has it fill its arrays.
int time_cursor(const char* path, int runs) {
    std::vector<std::uint8_t> buffer(64 << 10);
    std::vector<odat_record> described(1024);
    return time_reads(path, runs, [&](odat_archive* archive, const auto& count) {
        odat_cursor* cursor = nullptr;
        if (odat_cursor_begin(archive, nullptr, 0, 0, &cursor, nullptr) != ODAT_OK) return false;
        while (true) {
            std::size_t size = 0;
            std::size_t used = 0;
            if (odat_cursor_fill(cursor, buffer.data(), buffer.size(), described.data(), described.size(), &size,
                                 &used, nullptr) != ODAT_OK) {
                return false;
            }
            if (size == 0 && used == 0) break;
            if (size == 0) {
                buffer.resize(used);
                continue;
            }
            count(described.data(), size);
        }
        odat_cursor_end(cursor);
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "make") return make(argv[2], std::strtoul(argv[3], nullptr, 10));
    if (argc == 4 && std::string_view(argv[1]) == "time") return time_visits(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string_view(argv[1]) == "walk") return time_walks(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string_view(argv[1]) == "cursor") return time_cursor(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: visit_timing make PATH RECORDS | visit_timing time PATH RUNS | visit_timing walk PATH RUNS | visit_timing cursor PATH RUNS\n");
    return 2;
}
