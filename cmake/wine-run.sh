#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# The Wine prefix PREFIX (a folder of the build) is made on first use, once even when ctest
# starts several programs at the same moment; Wine's own chatter is kept off the output.
set -eu
prefix=$1
shift
# The prefix is made without Wine's .NET and HTML engines, which would ask to be downloaded. A
# .NET program needs Wine's mscoree (Wine's loader hands managed DLLs to it): its caller sets
# WINEDLLOVERRIDES=mshtml= for it.
boot_overrides="mscoree,mshtml="
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES-$boot_overrides}" DISPLAY=
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
# The prefix counts as made once the boot has ended: Wine writes its registry files while booting,
# and a program started beside an unfinished boot can fail before printing anything.
ready="$prefix.ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      WINEDLLOVERRIDES="$boot_overrides" "$wine" wineboot -i >/dev/null 2>&1 || true
      "$(dirname "$0")/wine-server.sh" "$prefix" -w 2>/dev/null || true
      : >"$ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
