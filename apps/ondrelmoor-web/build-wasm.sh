#!/usr/bin/env bash
# Builds the web binding for the browser: www/pkg/ondrelmoor_web.wasm.
#
# Uses the distribution's rustc (Debian: packages rustc and libstd-rust-dev-wasm32), not the
# rustup toolchain that may come first on PATH: that pins the WebAssembly build to the Rust
# version the crate declares. The crate has no dependencies, so rustc alone is enough and the
# host's newer Cargo.lock format does not matter. Set RUSTC to use another compiler.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rustc="${RUSTC:-/usr/bin/rustc}"
out_dir="$here/www/pkg"
out="$out_dir/ondrelmoor_web.wasm"

if [[ ! -x "$rustc" ]]; then
    echo "build-wasm.sh: $rustc not found (apt-get install rustc libstd-rust-dev-wasm32)" >&2
    exit 1
fi
if [[ ! -d "$("$rustc" --print sysroot)/lib/rustlib/wasm32-unknown-unknown" ]]; then
    echo "build-wasm.sh: $rustc has no wasm32-unknown-unknown standard library" \
        "(apt-get install libstd-rust-dev-wasm32)" >&2
    exit 1
fi

mkdir -p "$out_dir"
# Written beside the target and renamed, so that a failed build never leaves a partial module
# where the page or the tests would load it.
tmp="$(mktemp "$out_dir/.ondrelmoor_web.XXXXXX")"
trap 'rm -f "$tmp"' EXIT

"$rustc" --edition 2021 --crate-name ondrelmoor_web --crate-type cdylib \
    --target wasm32-unknown-unknown \
    -C opt-level=3 -C lto=fat -C codegen-units=1 -C panic=abort -C strip=debuginfo \
    -o "$tmp" "$here/src/lib.rs"
mv "$tmp" "$out"
trap - EXIT
echo "build-wasm.sh: wrote $out ($(stat -c %s "$out") bytes, $("$rustc" --version))"
