#!/usr/bin/env bash
# Runs the Node tests of the WebAssembly build, building it first when it is missing or older
# than the crate's sources, so that the tests never pass on a stale module.
set -euo pipefail

crate="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wasm="$crate/www/pkg/ondrelmoor_web.wasm"

newer="$(find "$crate/src" "$crate/build-wasm.sh" -newer "$wasm" -print -quit 2>/dev/null || true)"
if [[ ! -f "$wasm" || -n "$newer" ]]; then
    "$crate/build-wasm.sh"
fi
node --test "$crate"/tests/node/*.test.mjs
