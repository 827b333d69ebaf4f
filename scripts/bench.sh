#!/usr/bin/env bash
# Builds the benchmark suite (preset default), runs it and prints its figures beside their limits
# as a Markdown table on standard output; the benchmark's own report goes to standard error and
# its JSON to build/default/bench-results.json (or $ONDRELMOOR_BENCH_OUT).
#
# ONDRELMOOR_BENCH_QUICK=1 measures a ~20 MiB archive instead of ~200 MiB: a smoke run.
# Arguments go to the benchmark executable after the defaults, so they override them, e.g.
# --benchmark_repetitions=1 or --benchmark_filter=Fetch.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset default >/dev/null
cmake --build --preset default --target ondrelmoor_bench >&2

build=build/default
results="${ONDRELMOOR_BENCH_OUT:-$build/bench-results.json}"
"$build/crates/ondrelmoor-dat/bench/ondrelmoor_bench" \
  --benchmark_repetitions=3 --benchmark_display_aggregates_only=true \
  --benchmark_out_format=json --benchmark_out="$results" "$@" >&2
python3 crates/ondrelmoor-dat/bench/bench_table.py "$results"
