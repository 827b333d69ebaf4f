#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang 19 (installing it as root when missing) and runs each
# for a fixed time, with memory limits that make any allocation the input does not justify a
# failure. Usage: scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
# FUZZ_PARALLEL=1 runs the harnesses side by side instead of one after another.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
harnesses=("$@")
((${#harnesses[@]})) || harnesses=(archive decompress sound_table terminal_answers)

scripts/install-deps.sh build clang

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
out="$build/fuzz-runs"
mkdir -p "$out"
# The kept regression inputs are hexadecimal text (.hex, with '#' comments): libFuzzer would
# take the text itself as the input, so each is decoded into a folder of seeds first (perl-base
# is part of every Debian system). Other files are taken as they are.
decode_regressions() {
  local name="$1" into="$2" file
  rm -rf "$into"
  mkdir -p "$into"
  for file in crates/ondrelmoor-dat/fuzz/regressions/"$name"/*; do
    [ -f "$file" ] || continue
    if [[ "$file" == *.hex ]]; then
      perl -ne 's/#.*//; $h .= join "", /[0-9a-fA-F]/g;
                END { print pack("H*", substr($h, 0, length($h) & ~1)) }' "$file" >"$into/$(basename "$file" .hex)"
    else
      cp "$file" "$into/"
    fi
  done
}

run_one() {
  local name="$1"
  local corpus="$build/corpus/$name"
  local regressions="$build/fuzz-regressions/$name"
  mkdir -p "$corpus" "$out/$name"
  decode_regressions "$name" "$regressions"
  local dict=()
  local rss=512
  # The archive mutator grows inputs towards 1 MiB, and libFuzzer keeps its whole corpus in
  # memory: a few hundred units are already 200 MB of the process's own. The allocation limit
  # below still fails any single allocation the input does not justify.
  [ "$name" = archive ] && dict=(-dict=crates/ondrelmoor-dat/fuzz/archive.dict) && rss=1024
  "$build/crates/ondrelmoor-dat/fuzz/fuzz_$name" "${dict[@]}" \
    -max_total_time="$seconds" -max_len=1048576 -rss_limit_mb="$rss" -malloc_limit_mb=128 -timeout=10 \
    -artifact_prefix="$out/$name/" -print_final_stats=1 \
    "$corpus" "$build/fuzz-seeds/$name" "$regressions" \
    > "$out/$name.log" 2>&1
}

failed_runs=""
failed=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for name in "${harnesses[@]}"; do run_one "$name" & pids+=($!); done
  for k in "${!pids[@]}"; do wait "${pids[$k]}" || failed_runs+=" ${harnesses[$k]} "; done
else
  for name in "${harnesses[@]}"; do run_one "$name" || failed_runs+=" $name "; done
fi

for name in "${harnesses[@]}"; do
  echo "== fuzz_$name: $(grep -E 'stat::number_of_executed_units' "$out/$name.log" | tail -1)," \
       "corpus $(ls "$build/corpus/$name" | wc -l) files, $(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$out/$name.log" | tail -1)"
  if [[ "$failed_runs" == *" $name "* ]] ||
     grep -qE 'ERROR: libFuzzer|SUMMARY: (Address|UndefinedBehavior)Sanitizer|==ERROR' "$out/$name.log"; then
    echo "fuzz_$name failed:" >&2
    grep -E -A20 'ERROR|SUMMARY' "$out/$name.log" | head -40 >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $((${#harnesses[@]} - failed)) passed, $failed failed"
((failed == 0))
