#!/usr/bin/env bash
# Builds and runs resolve_sound_parity, all three cases.
#
# Without ZR_BASE_PORTAL_DAT in the environment it runs on the bundled demo: a synthetic archive
# laid out like the retail client_portal.dat, made at build time, and this project's own reference
# tool (dotnet/OndrelmoorDat.Reference, built by scripts/dotnet.sh), started through the real
# `dotnet` host: it reads the archive with the managed C# reader, so the summary line compares
# two implementations. (The replaying stand-in in tests/stand_in serves the client's fault-mode
# tests only.) With ZR_BASE_PORTAL_DAT set, the environment is used as it is (your own archive,
# and your own dotnet and Loamwright.Terminal.dll through DOTNET_ROOT, PATH and LW_TERMINAL_DLL).
# Arguments are passed on to the executable (e.g. --gtest_filter=...).
#
# A variable among those three that is set but names nothing is refused before anything is
# built: the executable would fall back to its built-in paths, or skip its case and pass. The
# lines that tell what it checked (the parity summary, or why a case skipped) come last, once,
# after GoogleTest's footer.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${ZR_BASE_PORTAL_DAT+set}" ]; then
  wrong=()
  [ -e "$ZR_BASE_PORTAL_DAT" ] || wrong+=("ZR_BASE_PORTAL_DAT=$ZR_BASE_PORTAL_DAT: no such archive")
  if [ -n "${LW_TERMINAL_DLL+set}" ] && [ ! -e "$LW_TERMINAL_DLL" ]; then
    wrong+=("LW_TERMINAL_DLL=$LW_TERMINAL_DLL: no such file")
  fi
  if [ -n "${DOTNET_ROOT+set}" ] && [ ! -e "${DOTNET_ROOT%/}/dotnet" ]; then
    wrong+=("DOTNET_ROOT=$DOTNET_ROOT: no dotnet in it")
  fi
  if ((${#wrong[@]})); then
    for line in "${wrong[@]}"; do echo "parity.sh: $line" >&2; done
    exit 2
  fi
fi

scripts/install-deps.sh
echo "parity.sh: building resolve_sound_parity and the bundled demo (preset default)" >&2
cmake --preset default >/dev/null
cmake --build --preset default --target bundled_fixture >&2

build=build/default
if [ -z "${ZR_BASE_PORTAL_DAT+set}" ]; then
  scripts/dotnet.sh build
  export ZR_BASE_PORTAL_DAT="$PWD/$build/bundled/client_portal.dat"
  # The folder the host really lives in (PATH often holds a link to it).
  DOTNET_ROOT=$(dirname "$(readlink -f "$(command -v dotnet)")")
  export DOTNET_ROOT
  export LW_TERMINAL_DLL="$PWD/build/dotnet/reference/ondrelmoor-dat-reference.dll"
  echo "Running on the bundled synthetic archive and the managed reference tool ($LW_TERMINAL_DLL)." >&2
fi

# Standard error goes to the terminal as it comes, but for the lines that tell what was checked
# (the parity summary, or why a case skipped), which are held back and written once, last, after
# GoogleTest's footer. The two streams are swapped so that the pipeline's status is the
# executable's (the filter's own status is ignored).
verdict_pattern='^(\[resolve_sound_parity\] |SKIP — )'
stderr_copy=$(mktemp)
trap 'rm -f "$stderr_copy"' EXIT
status=0
{ "$build/crates/ondrelmoor-dat/tests/resolve_sound_parity" "$@" 2>&1 1>&3 3>&- | tee "$stderr_copy" |
  { grep -a -v -E "$verdict_pattern" || true; } >&2; } 3>&1 || status=$?
grep -a -E "$verdict_pattern" "$stderr_copy" >&2 || true
exit "$status"
