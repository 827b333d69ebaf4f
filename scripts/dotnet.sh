#!/usr/bin/env bash
# The C# side of the project (dotnet/OndrelmoorDat.sln): the managed reader, the project's own
# reference tool, their xunit tests, and the differential run of the managed reader against the
# native library. Usage: scripts/dotnet.sh [STEP ...]   (no step: build test differential)
#   build         restore from the offline package folder (dotnet/NuGet.Config), build Release;
#                 the reference tool lands in build/dotnet/reference/ondrelmoor-dat-reference.dll
#   test          dotnet test over the native side's fixtures (built here, preset default)
#   differential  the managed reader and the native library over the fuzz seeds, the fuzz
#                 regressions and generated archives: prints the count compared and the count of
#                 disagreements, and fails unless that is 0
#   bench         get_file over every record of the benchmark archive and open, managed against
#                 native (through the C ABI), interleaved rounds (not part of the default steps)
# Needs the .NET 10 SDK on PATH (every machine of the project has it); installs nothing else
# beyond the Debian packages of the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
((${#steps[@]})) || steps=(build test differential)

if ! command -v dotnet >/dev/null; then
  echo "dotnet.sh: no dotnet on PATH (the .NET 10 SDK is needed)" >&2
  exit 2
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
solution=dotnet/OndrelmoorDat.sln
native=build/default
say() { echo "dotnet.sh: $*" >&2; }

build_dotnet() {
  say "restoring and building $solution (Release)"
  dotnet restore "$solution" --configfile dotnet/NuGet.Config >&2
  dotnet build "$solution" -c Release --no-restore -nologo -clp:ErrorsOnly >&2
}

# The native side's inputs and answers: the C ABI fixtures and the differential corpus.
build_native() {
  scripts/install-deps.sh build
  cmake --preset default >/dev/null
  cmake --build --preset default --target "$@" >&2
}

for step in "${steps[@]}"; do
  case "$step" in
    build) build_dotnet ;;
    test)
      build_native abi_fixtures differential_corpus
      say "dotnet test $solution"
      ONDRELMOOR_DAT_FIXTURES="$PWD/$native/crates/ondrelmoor-dat/c_api/tests/fixtures" \
      ONDRELMOOR_DAT_DIFFERENTIAL="$PWD/$native/differential" \
        dotnet test "$solution" -c Release --no-build --nologo
      ;;
    differential)
      build_native differential_corpus
      dotnet build/dotnet/bin/OndrelmoorDat.Differential/Release/net10.0/OndrelmoorDat.Differential.dll "$native/differential"
      ;;
    bench)
      build_native ondrelmoor_dat_c write_bench_archive
      dotnet build dotnet/OndrelmoorDat.Bench -c Release -nologo -clp:ErrorsOnly >&2
      archive=$(mktemp -d)
      trap 'rm -rf "$archive"' EXIT
      "$native/crates/ondrelmoor-dat/bench/write_bench_archive" "$archive/bench.dat"
      ONDRELMOOR_DAT_C_LIBRARY="$(find "$PWD/$native/crates/ondrelmoor-dat/c_api" -maxdepth 1 -name 'libondrelmoor_dat_c.so*' | sort | head -1)" \
        dotnet build/dotnet/bin/OndrelmoorDat.Bench/Release/net10.0/OndrelmoorDat.Bench.dll "$archive/bench.dat"
      ;;
    *) say "unknown step '$step' (build, test, differential, bench)"; exit 2 ;;
  esac
done
