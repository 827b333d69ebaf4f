#!/usr/bin/env bash
# The C# side of the project (dotnet/OndrelmoorDat.sln): the managed reader, the project's own
# reference tool, the OndrelmoorDat package over the C ABI, their xunit tests, and the
# differential run of the managed reader against the native library.
# Usage: scripts/dotnet.sh [STEP ...]   (no step: build test differential pack)
#   build         restore from the offline package folder (dotnet/NuGet.Config), build Release;
#                 the reference tool lands in build/dotnet/reference/ondrelmoor-dat-reference.dll
#   test          dotnet test over the native side's fixtures (built here, preset default)
#   pack          build/dotnet/packages/OndrelmoorDat.VERSION.nupkg with the native library for
#                 linux-x64 (preset default) and win-x64 (the mingw preset's DLL, built here when
#                 missing), stripped of debug information; then the consumer check
#   consumer      a new console project (dotnet new console) takes the package from
#                 build/dotnet/packages (and nothing else but /opt/nuget/packages), builds and runs
#                 on the C ABI's fixture archive; its output must be the C++ library's answers;
#                 where Wine is installed (the mingw preset's), the same program published for
#                 win-x64 (its runtime pack from the NuGet registry) and run under Wine
#   differential  the managed reader and the native library over the fuzz seeds, the fuzz
#                 regressions and generated archives: prints the count compared and the count of
#                 disagreements, and fails unless that is 0
#   bench         get_file over every record of the benchmark archive and open, managed against
#                 native (through the C ABI), interleaved rounds (not part of the default steps)
#   bench-package the OndrelmoorDat package's Records() against the C++ visit and archive[id]
#                 against get_file, on the 20k-record archive of bindings/python/bench_records.py
#                 (not part of the default steps; about 10 s)
# Needs the .NET 10 SDK on PATH (every machine of the project has it); installs nothing else
# beyond the Debian packages of the native build. Only the Windows consumer run reaches the NuGet
# registry.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
((${#steps[@]})) || steps=(build test differential pack)

if ! command -v dotnet >/dev/null; then
  echo "dotnet.sh: no dotnet on PATH (the .NET 10 SDK is needed)" >&2
  exit 2
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
solution=dotnet/OndrelmoorDat.sln
native=build/default
say() { echo "dotnet.sh: $*" >&2; }

build_dotnet() {
  # The package's project copies the native library beside its tests' assemblies.
  build_native ondrelmoor_dat_c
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

fixtures="$PWD/$native/crates/ondrelmoor-dat/c_api/tests/fixtures"

# The native libraries the package carries, stripped: the default preset's is built with -g.
pack_dotnet() {
  build_native ondrelmoor_dat_c abi_fixtures
  if [ ! -f build/mingw/build.ninja ]; then
    scripts/install-deps.sh mingw
    cmake --preset mingw >/dev/null
  fi
  cmake --build --preset mingw --target ondrelmoor_dat_c >&2
  local staged=build/dotnet/native
  rm -rf "$staged" && mkdir -p "$staged"
  strip --strip-debug -o "$staged/libondrelmoor_dat_c.so" "$native/crates/ondrelmoor-dat/c_api/libondrelmoor_dat_c.so"
  x86_64-w64-mingw32-strip --strip-debug -o "$staged/libondrelmoor_dat_c-0.dll" build/mingw/crates/ondrelmoor-dat/c_api/libondrelmoor_dat_c-0.dll
  rm -f build/dotnet/packages/OndrelmoorDat.*.nupkg
  say "packing OndrelmoorDat"
  dotnet pack dotnet/OndrelmoorDat/OndrelmoorDat.csproj -c Release --configfile dotnet/NuGet.Config -nologo -clp:ErrorsOnly \
    -p:NativeLinux="$PWD/$staged/libondrelmoor_dat_c.so" -p:NativeWindows="$PWD/$staged/libondrelmoor_dat_c-0.dll" >&2
  ls build/dotnet/packages/OndrelmoorDat.*.nupkg
}

# A user's first steps with the package, offline: its own folder, its own package cache (so a
# package of the same version packed earlier cannot stand in for this one).
consumer_check() {
  local package version work
  package=$(ls build/dotnet/packages/OndrelmoorDat.*.nupkg 2>/dev/null | head -1)
  [ -n "$package" ] || { say "no package in build/dotnet/packages (scripts/dotnet.sh pack)"; exit 1; }
  version=${package##*/OndrelmoorDat.}; version=${version%.nupkg}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  cat >"$work/NuGet.Config" <<CONFIG
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <packageSources>
    <clear />
    <add key="local" value="$PWD/build/dotnet/packages" />
    <add key="offline" value="/opt/nuget/packages" />
  </packageSources>
</configuration>
CONFIG
  say "consumer check: dotnet new console, add OndrelmoorDat $version, build, run"
  (
    # Chained: errexit does not reach inside a subshell on the left of ||.
    cd "$work" &&
    export NUGET_PACKAGES="$work/nuget-cache" &&
    dotnet new console -o app -n app >/dev/null &&
    cp "$OLDPWD/dotnet/consumer-check/Program.cs" app/Program.cs &&
    dotnet add app package OndrelmoorDat --version "$version" >/dev/null &&
    dotnet build app -c Release -nologo -clp:ErrorsOnly -o out >/dev/null &&
    dotnet out/app.dll "$fixtures/basic.dat"
  ) >"$work/got" || { say "consumer check failed"; exit 1; }
  # The same facts from the C++ library's answers about that archive.
  awk '
    $1 == "record" { n++; if ($8 == "ok") { ok++; if ($9 != "-") bytes += length($9) / 2 } else bad++ }
    $1 == "sound" && $2 == "0x20000001" && $3 == "0x00000058" { wave = $4 == "0x00000000" ? "none" : $4 }
    $1 == "missing" && $2 == "0x01000005" { $1 = $2 = $3 = ""; missing = substr($0, 4) }
    END {
      printf "records %d read %d damaged %d bytes %d\n", n, ok, bad, bytes
      printf "0x20000001 0x00000058 -> %s\n%s\n", wave, missing
    }' "$fixtures/basic.txt" >"$work/expected"
  if ! diff -u "$work/expected" "$work/got" >&2; then say "consumer check: the output differs from the C++ library's answers"; exit 1; fi
  say "consumer check: passed ($(head -1 "$work/got"))"
  consumer_check_windows "$work"
}

# The same program published for win-x64 (self-contained: the runtime pack comes from the NuGet
# registry, as it would for a user) and run under Wine, so that the package's Windows DLL is loaded
# and used by the .NET runtime it is meant for. Needs the mingw preset's Wine (CI's mingw stage
# installs it); without Wine it says so and is left out.
consumer_check_windows() {
  local work=$1 wine_run="$PWD/cmake/wine-run.sh" prefix="$PWD/build/mingw/wine-prefix" archive
  if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null && [ ! -x /usr/lib/wine/wine64 ]; then
    say "consumer check on Windows: left out, no Wine here (scripts/install-deps.sh mingw installs it)"
    return 0
  fi
  say "consumer check on Windows: publish for win-x64, run under Wine"
  archive="$fixtures/basic.dat"
  (
    cd "$work" &&
    export NUGET_PACKAGES="$work/nuget-cache" &&
    dotnet restore app -r win-x64 --source "$OLDPWD/build/dotnet/packages" --source /opt/nuget/packages \
      --source https://api.nuget.org/v3/index.json >/dev/null &&
    dotnet publish app -c Release -r win-x64 --self-contained --no-restore -nologo -clp:ErrorsOnly -o out-win >/dev/null &&
    WINEDLLOVERRIDES="mshtml=" "$wine_run" "$prefix" out-win/app.exe "$archive" | tr -d '\r'
  ) >"$work/got-win" || { say "consumer check on Windows failed"; exit 1; }
  "$PWD/cmake/wine-server.sh" "$prefix" -k 2>/dev/null || true
  if ! diff -u "$work/expected" "$work/got-win" >&2; then say "consumer check on Windows: the output differs from the C++ library's answers"; exit 1; fi
  say "consumer check on Windows: passed ($(head -1 "$work/got-win"))"
}

for step in "${steps[@]}"; do
  case "$step" in
    build) build_dotnet ;;
    test)
      build_native abi_fixtures differential_corpus
      say "dotnet test $solution"
      ONDRELMOOR_DAT_FIXTURES="$fixtures" \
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
    bench-package)
      build_native ondrelmoor_dat_c visit_timing
      dotnet build dotnet/OndrelmoorDat.Package.Bench -c Release -nologo -clp:ErrorsOnly >&2
      dotnet build/dotnet/bin/OndrelmoorDat.Package.Bench/Release/net10.0/OndrelmoorDat.Package.Bench.dll \
        "$native/crates/ondrelmoor-dat/c_api/bench/visit_timing"
      ;;
    pack) pack_dotnet; consumer_check ;;
    consumer) build_native abi_fixtures; consumer_check ;;
    *) say "unknown step '$step' (build, test, differential, pack, consumer, bench, bench-package)"; exit 2 ;;
  esac
done
