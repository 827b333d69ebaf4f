#!/usr/bin/env bash
# The browser build and its tests. Usage: scripts/web.sh [build]
#
# Installs what it needs (scripts/install-deps.sh build web, as root), builds the archive module
# (CMake preset wasm: the library and its C ABI for wasm32-wasi, into
# apps/ondrelmoor-web/www/pkg/ondrelmoor_dat.wasm), the web binding's module
# (apps/ondrelmoor-web/build-wasm.sh, into www/pkg/ondrelmoor_web.wasm) and the fixtures
# (make_fixtures, from the default preset, into build/web-fixtures). With `build` it stops there:
# serve apps/ondrelmoor-web/www with any static file server. Otherwise it runs the Node tests of
# both modules and the viewer's test in headless Chromium (screenshots in build/web-artifacts),
# prints the speed figures, and ends with one line: "web: N passed, N failed".
set -euo pipefail
mode="${1:-test}"
case "$mode" in
  build | test) ;;
  *) echo "web.sh: unknown argument '$mode' (build, or nothing to build and test)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
scripts/install-deps.sh build web

web=apps/ondrelmoor-web
log=build/web.sh.log
mkdir -p build
: >"$log"
step_log=$(mktemp)
trap 'rm -f "$step_log"' EXIT
say() { echo "web.sh: $*" >&2; }
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

# Runs a step quietly; on failure shows its output and stops.
step() {
  local what="$1"
  shift
  if ! "$@" >"$step_log" 2>&1; then
    cat "$step_log" >>"$log"
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$step_log" >&2 || true
    say "$what failed (log: $log)"
    echo "web: 0 passed, 1 failed"
    exit 1
  fi
  cat "$step_log" >>"$log"
}

say "building the archive module (preset wasm), the web binding and the fixtures (log: $log)"
step "the archive module's build" bash -c "cmake --preset wasm && cmake --build --preset wasm --parallel $jobs"
step "the web binding's build" "$web/build-wasm.sh"
step "the fixtures' build" bash -c \
  "cmake --preset default && cmake --build --preset default --parallel $jobs --target ondrelmoor_web_fixtures"
step "make_fixtures" build/default/$web/make_fixtures build/web-fixtures
grep '^native open' "$step_log" >&2 || true
if [ "$mode" = build ]; then
  say "built: serve $web/www, e.g. python3 -m http.server -d $web/www"
  exit 0
fi

step "npm ci" bash -c "cd $web && npm ci --no-audit --no-fund --loglevel=error"

passed=0
failed=0
# Runs one node:test file; adds its counts from the runner's closing lines.
run_tests() {
  local name="$1" file="$2" status=0
  (cd "$web" && node --test --test-reporter=tap "$file") >"$step_log" 2>&1 || status=$?
  cat "$step_log" >>"$log"
  local pass fail
  pass=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$step_log" | tail -1)
  fail=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$step_log" | tail -1)
  # A runner that died before counting counts as one failure.
  if [ -z "$pass" ] || [ -z "$fail" ]; then pass=0; fail=1; fi
  if [ "$status" != 0 ] && [ "$fail" = 0 ]; then fail=1; fi
  passed=$((passed + pass))
  failed=$((failed + fail))
  if [ "$fail" != 0 ]; then
    cat "$step_log" >&2
    say "$name: $fail failed"
  else
    say "$name: $pass passed"
  fi
}
export ONDRELMOOR_WEB_FIXTURES="$PWD/build/web-fixtures" ONDRELMOOR_WEB_ARTIFACTS="$PWD/build/web-artifacts"
run_tests "the web binding's own Node tests" tests/node/sound_binding.test.mjs
run_tests "Node tests of both modules" tests/web_modules.test.mjs
run_tests "the viewer in headless Chromium" tests/viewer.browser.mjs
# The speed figures, printed by the browser test.
grep -h -o -E '(first open|warm open \(median of [0-9]+\)) of the 100k archive.*' "$log" | sed 's/^/web.sh: /' >&2 || true
echo "web: $passed passed, $failed failed"
[ "$failed" = 0 ]
