#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root), then configures, builds and
# runs every test of one CMake preset: the C++ tests, the C ABI's C test and the Python package's
# pytest cases (both through ctest), and with the default preset the web binding's cargo tests.
# Ends with one line that counts them all. Usage: scripts/test.sh [default|asan|tsan|mingw]
# (tsan builds with clang 19 and runs the tests that share one archive between threads; mingw
# cross-builds for Windows and runs the tests under Wine)
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."

case "$preset" in
  tsan) scripts/install-deps.sh build clang ;;
  mingw) scripts/install-deps.sh build mingw ;;
  *) scripts/install-deps.sh build ;;
esac
if [ "$preset" = mingw ]; then
  # Wine's server outlives the programs it runs; end it with the job (the prefix is the build's).
  trap 'WINEPREFIX="$PWD/build/mingw/wine-prefix" wineserver -k 2>/dev/null || true' EXIT
fi
cmake --preset "$preset"
cmake --build --preset "$preset"

results="build/$preset/test-results"
mkdir -p "$results"
rm -f "$results"/*
failed=0
# pytest runs inside ctest as one test; its own report counts its cases.
PYTEST_ADDOPTS="--junitxml=$PWD/$results/pytest.xml -rs" ctest --preset "$preset" 2>&1 | tee "$results/ctest.log" ||
  failed=1

# The web binding is a Rust crate of its own; its tests share the sound table vectors.
if [ "$preset" = default ]; then
  if command -v cargo >/dev/null 2>&1 && [ -d apps/ondrelmoor-web ]; then
    (cd apps/ondrelmoor-web && cargo test --offline --quiet) 2>&1 | tee "$results/cargo.log" || failed=1
  else
    echo "cargo not found: skipping the web binding's tests" >&2
  fi
fi

# Passed, failed and skipped over all three runners: ctest's tests, with its python_binding test
# replaced by the pytest cases it ran, and cargo's.
passed=0 failures=0 skipped=0
if total_line=$(grep -E 'tests? failed out of [0-9]+' "$results/ctest.log"); then
  read -r ctest_failed ctest_total < <(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$total_line")
  ctest_skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$results/ctest.log" || true)
  passed=$((ctest_total - ctest_failed - ctest_skipped)) failures=$ctest_failed skipped=$ctest_skipped
else
  failures=$((failures + 1))  # ctest did not get to run its tests
fi
if [ -f "$results/pytest.xml" ]; then
  suite=$(grep -oE '<testsuite [^>]*>' "$results/pytest.xml" | head -n 1)
  count() { sed -nE "s/.* $1=\"([0-9]+)\".*/\1/p" <<<"$suite"; }
  py_total=$(count tests) py_failed=$(($(count failures) + $(count errors))) py_skipped=$(count skipped)
  passed=$((passed + py_total - py_failed - py_skipped)) skipped=$((skipped + py_skipped))
  if grep -qE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: python_binding .* Passed' "$results/ctest.log"; then
    passed=$((passed - 1)) failures=$((failures + py_failed))
  else
    # A failed run whose report shows no failed case (a crash at exit, say) still counts once.
    failures=$((failures - 1 + (py_failed > 0 ? py_failed : 1)))
  fi
fi
if [ -f "$results/cargo.log" ]; then
  while read -r ok bad ignored; do
    passed=$((passed + ok)) failures=$((failures + bad)) skipped=$((skipped + ignored))
  done < <(sed -nE 's/^test result: [A-Za-z]+\. ([0-9]+) passed; ([0-9]+) failed; ([0-9]+) ignored.*/\1 \2 \3/p' \
    "$results/cargo.log")
fi
echo "total: $passed passed, $failures failed, $skipped skipped"
[ "$failed" = 0 ] && [ "$failures" = 0 ]
