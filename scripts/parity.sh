#!/usr/bin/env bash
# Builds and runs resolve_sound_parity, all three cases.
#
# Without ZR_BASE_PORTAL_DAT in the environment it runs on the bundled demo: a synthetic archive
# laid out like the retail client_portal.dat and a stand-in for the reference tool, both made at
# build time. With ZR_BASE_PORTAL_DAT set, the environment is used as it is (your own archive,
# and your own dotnet and Loamwright.Terminal.dll through DOTNET_ROOT, PATH and LW_TERMINAL_DLL).
# Arguments are passed on to the executable (e.g. --gtest_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target bundled_fixture >/dev/null

build=build/default
if [ -z "${ZR_BASE_PORTAL_DAT+set}" ]; then
  export ZR_BASE_PORTAL_DAT="$PWD/$build/bundled/client_portal.dat"
  export DOTNET_ROOT="$PWD/$build/bundled"
  export LW_TERMINAL_DLL="$PWD/$build/bundled/Loamwright.Terminal.dll"
  echo "Running on the bundled synthetic archive and the stand-in reference tool." >&2
fi
exec "$build/crates/ondrelmoor-dat/tests/resolve_sound_parity" "$@"
