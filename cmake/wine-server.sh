#!/bin/sh
# Runs Wine's server program for a prefix: wine-server.sh PREFIX ARGUMENT... (-p to keep it
# running, -k to end it, -w to wait for it to end). Debian keeps it out of PATH.
set -eu
prefix=$1
shift
server=$(command -v wineserver || command -v wineserver64 || echo /usr/lib/wine/wineserver64)
# Without Wine there is no server to start, end or wait for.
[ -x "$server" ] || exit 0
WINEPREFIX="$prefix" exec "$server" "$@"
