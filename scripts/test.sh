#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root), then configures, builds and
# runs every test of one CMake preset. Usage: scripts/test.sh [default|release|asan|tsan|clang-libcxx]
# (tsan builds with clang 19 and runs the tests that share one archive between threads;
# clang-libcxx builds everything, GoogleTest included, with clang 19 and libc++)
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."

case "$preset" in
  tsan) scripts/install-deps.sh build clang ;;
  clang-libcxx) scripts/install-deps.sh build libcxx ;;
  *) scripts/install-deps.sh build ;;
esac
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"

# The web binding is a Rust crate of its own; its tests share the sound table vectors.
if [ "$preset" = default ]; then
  if command -v cargo >/dev/null 2>&1 && [ -d apps/ondrelmoor-web ]; then
    (cd apps/ondrelmoor-web && cargo test --offline --quiet)
  else
    echo "cargo not found: skipping the web binding's tests" >&2
  fi
fi
