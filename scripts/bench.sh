#!/usr/bin/env bash
# Builds the benchmark suite (preset default), runs it, prints its table (each figure beside a
# floor measured in the same run, interleaved rounds, medians) and writes the table into
# docs/performance.md between the "bench-table" markers. Progress goes to standard error.
#
# ONDRELMOOR_BENCH_QUICK=1 measures a ~20 MiB archive instead of ~200 MiB: a smoke run, which
# leaves docs/performance.md alone. The first argument, if any, is the number of rounds (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build bench
cmake --preset default >/dev/null
cmake --build --preset default --target ondrelmoor_bench >&2

table=$(mktemp)
trap 'rm -f "$table"' EXIT
build/default/crates/ondrelmoor-dat/bench/ondrelmoor_bench "$@" | tee "$table"
if [ "${ONDRELMOOR_BENCH_QUICK:-0}" = 0 ]; then
  python3 - "$table" <<'PY'
import re, sys
table = open(sys.argv[1]).read().strip()
readme = open("docs/performance.md").read()
new = re.sub(r"(<!-- bench-table -->\n).*?(\n<!-- /bench-table -->)", lambda m: m.group(1) + table + m.group(2), readme, flags=re.S)
open("docs/performance.md", "w").write(new)
PY
  echo "docs/performance.md: benchmark table updated" >&2
fi
