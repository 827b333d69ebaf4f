#include <benchmark/benchmark.h>

#include "bench_archive.hpp"

// Google Benchmark's own main, plus the archive size in the run's context, so that a report
// says which archive its figures were measured on.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("ondrelmoor_archive", ondrelmoor_dat::bench::quick_mode_requested()
                                                          ? "quick (~20 MiB, 10k records)"
                                                          : "full (~200 MiB, 100k records)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
