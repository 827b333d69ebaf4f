#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# The Wine prefix PREFIX (a folder of the build) is made on first use, once even when ctest
# starts several programs at the same moment; Wine's own chatter is kept off the output.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then "$wine" wineboot -i >/dev/null 2>&1 || true; fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
