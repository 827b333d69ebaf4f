// Writes the benchmark archive (the one every I/O figure of ondrelmoor_bench is measured on) to a
// path, for benchmarks that live outside this program: the managed reader's (scripts/dotnet.sh bench).
// Usage: write_bench_archive PATH   (ONDRELMOOR_BENCH_QUICK=1: the 10k-record archive)
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bench_archive.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_bench_archive PATH\n");
        return 2;
    }
    const ondrelmoor_dat::bench::BenchArchive archive;
    if (!archive.problem().empty()) {
        std::fprintf(stderr, "write_bench_archive: %s\n", archive.problem().c_str());
        return 1;
    }
    std::error_code error;
    std::filesystem::copy_file(archive.path(), argv[1], std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::fprintf(stderr, "write_bench_archive: %s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
