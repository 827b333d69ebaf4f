#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root), then configures, builds and
# runs every test of one CMake preset. Usage: scripts/test.sh [default|asan|tsan|mingw]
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
cmake --build --preset "$preset" -j2
ctest --preset "$preset"

# The web binding is a Rust crate of its own; its tests share the sound table vectors.
if [ "$preset" = default ]; then
  if command -v cargo >/dev/null 2>&1 && [ -d apps/ondrelmoor-web ]; then
    (cd apps/ondrelmoor-web && cargo test --offline --quiet)
  else
    echo "cargo not found: skipping the web binding's tests" >&2
  fi
fi
