#!/usr/bin/env bash
# Installs the Debian packages that a job needs, when they are missing (as root; otherwise it
# prints the command to run and fails). Usage: scripts/install-deps.sh [GROUP ...]
#   build  compiler, CMake, Ninja, GoogleTest, pytest, CLI11 with nlohmann/json for the tool, and
#          libfuse 3 with fusermount3 for its mount command
#          (the default)
#   clang  clang 19 with its sanitizer and fuzzer runtimes (fuzzing, ThreadSanitizer)
#   bench  LZ4 and python3 (the benchmark suite)
#   mingw  the mingw-w64 cross compiler, Wine, and GoogleTest's sources (the Windows build)
#   libcxx clang 19 with libc++, and GoogleTest's sources to build with it (preset clang-libcxx)
#   web    the browser build (scripts/web.sh): clang 19 for wasm32-wasi with its libc, libc++ and
#          builtins, lld and the LLVM archiver; Debian's rustc with the wasm32 standard library and
#          its linker (rust-lld is lld-14, only a Recommends of libstd-rust-dev-wasm32);
#          Node (this image's Node 20 brings npm), and Chromium for the page's tests
#   packages  what scripts/packages.sh builds and tests the packages with: Debian's python3 with
#          venv and its build backend (setuptools, wheel, build), dpkg-dev and file for CPack's
#          computed dependencies, man-db for man -w
set -euo pipefail
groups=("$@")
((${#groups[@]})) || groups=(build)
packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=(cmake ninja-build g++ libgtest-dev pkg-config python3-pytest libcli11-dev nlohmann-json3-dev
                      libfuse3-dev fuse3) ;;
    clang) packages+=(clang-19 libclang-rt-19-dev) ;;
    bench) packages+=(liblz4-dev python3) ;;
    mingw) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest) ;;
    libcxx) packages+=(clang-19 libc++-19-dev libc++abi-19-dev googletest) ;;
    web) packages+=(clang-19 lld-19 llvm-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32
                    libclang-rt-19-dev-wasm32 rustc libstd-rust-dev-wasm32 lld-14 nodejs chromium) ;;
    packages) packages+=(python3-venv python3-setuptools python3-wheel python3-build dpkg-dev file man-db) ;;
    *) echo "install-deps.sh: unknown group '$group' (build, clang, bench, mingw, libcxx, web, packages)" >&2; exit 2 ;;
  esac
done
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
((${#missing[@]})) || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
# apt's and debconf's chatter is kept for when something goes wrong.
echo "install-deps.sh: installing ${missing[*]}" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps.sh: apt-get failed" >&2
  exit 1
fi
