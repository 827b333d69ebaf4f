#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root), then configures, builds and
# runs every test of one CMake preset. Usage: scripts/test.sh [PRESET]
#   default       RelWithDebInfo at -O2, then also the web binding's Rust tests
#   release       Release at -O3 with warnings as errors
#   asan          AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan          ThreadSanitizer (clang 19), the tests that share one archive between threads, and the C ABI test
#   clang-libcxx  clang 19 with libc++ throughout, GoogleTest included
#   mingw         a Windows cross build (mingw-w64), its tests run under Wine
#
# Besides the C++ tests, ctest runs the C ABI's C test and the Python package's pytest cases,
# which are counted one by one.
#
# Quiet while nothing is wrong: the build's and the tests' output is shown only for what failed
# (all of it stays in build/PRESET/test.sh.log). The last line is the verdict over the C++ and
# the Rust tests: "N passed, N failed, N skipped"; a case that had nothing to check on this
# machine (a "SKIP — " line of resolve_sound_parity) is counted as skipped, not passed.
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."

case "$preset" in
  default | release | asan) scripts/install-deps.sh build ;;
  tsan) scripts/install-deps.sh build clang ;;
  clang-libcxx) scripts/install-deps.sh build libcxx ;;
  mingw) scripts/install-deps.sh build mingw ;;
  *) echo "test.sh: unknown preset '$preset' (default, release, asan, tsan, clang-libcxx, mingw)" >&2; exit 2 ;;
esac

build="build/$preset"
mkdir -p "$build"
log="$build/test.sh.log"
: >"$log"
step_log=$(mktemp)
junit=$(mktemp)
pytest_junit=$(mktemp -u)
cleanup() {
  rm -f "$step_log" "$junit" "$pytest_junit"
  # Wine's server outlives the programs it runs; end it with the job (the prefix is the build's).
  if [ "$preset" = mingw ]; then cmake/wine-server.sh "$PWD/build/mingw/wine-prefix" -k 2>/dev/null || true; fi
}
trap cleanup EXIT

say() { echo "test.sh: $*" >&2; }
elapsed() { printf '%dm%02ds' $((SECONDS / 60)) $((SECONDS % 60)); }

# Runs a command with its output kept in $step_log (and appended to $log); returns its status.
quietly() {
  local status=0
  "$@" >"$step_log" 2>&1 || status=$?
  cat "$step_log" >>"$log"
  return "$status"
}

say "preset $preset: configuring and building (log: $log)"
# Two jobs unless told otherwise: the project's machines have two cores.
if ! quietly cmake --preset "$preset" ||
   ! quietly cmake --build --preset "$preset" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"; then
  # Ninja's progress lines say nothing about the failure.
  grep -v -E '^\[[0-9]+/[0-9]+\] ' "$step_log" >&2 || true
  say "preset $preset: the build failed after $(elapsed)"
  exit 1
fi
say "preset $preset: built in $(elapsed); running the tests"

# Wine's server ends a few seconds after its last program; a program that starts while it is
# ending can die before printing a word. One server for the whole run (ended by cleanup): it
# must be the first, so the one the build's programs left is ended once the prefix is made. A
# program is then run once with its output nowhere: the first program under a server starts
# Wine's own background programs, which stay as long as the server does, and a test that started
# them would keep ctest waiting on its output until its timeout.
if [ "$preset" = mingw ]; then
  prefix="$PWD/build/mingw/wine-prefix"
  cmake/wine-run.sh "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
  cmake/wine-server.sh "$prefix" -k 2>/dev/null || true
  if cmake/wine-server.sh "$prefix" -p 2>/dev/null; then
    cmake/wine-run.sh "$prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  else
    say "Wine's server could not be kept running; the tests run without"
  fi
fi

passed=0 failed=0 skipped=0 status=0 cpp_failed=0
skipped_lines=()

# ctest: the counts come from its JUnit report. A test that passed prints nothing here.
if ! PYTEST_ADDOPTS="--junitxml=$pytest_junit -rs" quietly ctest --preset "$preset" --output-junit "$junit"; then
  status=1
  grep -v -E 'Passed +[0-9.]+ sec$|^ +Start +[0-9]+: |^Test project ' "$step_log" >&2 || true
fi
if [ -s "$junit" ]; then
  suite=$(tr '\n\t' '  ' <"$junit" | grep -m1 -o '<testsuite [^>]*>' || true)
  attribute() { local value; value=$(sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$suite"); echo "${value:-0}"; }
  cpp_failed=$(attribute failures)
  cpp_skipped=$(($(attribute skipped) + $(attribute disabled)))
  passed=$((passed + $(attribute tests) - cpp_failed - cpp_skipped))
  failed=$((failed + cpp_failed))
  skipped=$((skipped + cpp_skipped))
  # Each skipped case with the reason its SKIP line gives, if it wrote one.
  while IFS= read -r line; do skipped_lines+=("$line"); done < <(awk '
    /<testcase name="/ { name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name); skip = 0; why = "" }
    /<skipped/ { skip = 1 }
    skip && why == "" && /SKIP — / { why = $0; sub(/.*SKIP — /, " — ", why) }
    /<\/testcase>/ { if (skip) print name why; skip = 0 }' "$junit")
fi
# pytest ran as one ctest test: count its cases instead.
if [ -s "$pytest_junit" ]; then
  py_suite=$(grep -m1 -oE '<testsuite [^>]*>' "$pytest_junit" || true)
  py_count() { local value; value=$(sed -nE "s/.* $1=\"([0-9]+)\".*/\1/p" <<<"$py_suite"); echo "${value:-0}"; }
  py_failed=$(($(py_count failures) + $(py_count errors)))
  py_skipped=$(py_count skipped)
  passed=$((passed + $(py_count tests) - py_failed - py_skipped))
  skipped=$((skipped + py_skipped))
  if ((py_failed)); then failed=$((failed + py_failed - 1)); else passed=$((passed - 1)); fi
fi
# ctest failed with no failed test to show for it (no tests found, or an error of its own).
if ((status && cpp_failed == 0)); then failed=$((failed + 1)); fi

# The web binding is a Rust crate of its own; its tests share the sound table vectors.
if [ "$preset" = default ]; then
  if command -v cargo >/dev/null 2>&1 && [ -d apps/ondrelmoor-web ]; then
    rust_status=0
    (cd apps/ondrelmoor-web && cargo test --offline --quiet) >"$step_log" 2>&1 || rust_status=$?
    cat "$step_log" >>"$log"
    results=$(grep -E '^test result: ' "$step_log" || true)
    rust_count() { grep -o -E "[0-9]+ $1" <<<"$results" | awk '{ n += $1 } END { print n + 0 }'; }
    passed=$((passed + $(rust_count passed)))
    failed=$((failed + $(rust_count failed)))
    skipped=$((skipped + $(rust_count ignored)))
    if ((rust_status)); then
      status=1
      cat "$step_log" >&2
      # A crate that does not compile reports no test at all.
      [ -n "$results" ] || failed=$((failed + 1))
    fi
  else
    say "cargo not found: the web binding's tests did not run"
  fi
fi

for line in "${skipped_lines[@]}"; do say "skipped: $line"; done
say "preset $preset: done in $(elapsed)"
echo "$passed passed, $failed failed, $skipped skipped"
exit "$status"
