#!/usr/bin/env bash
# Builds the project's packages the way each ecosystem installs things, and installs and uses each
# as a new user would, with the install lines of docs/install.md. Usage: scripts/packages.sh
#
#   python  a wheel (python3 -m build) installed into two fresh venvs, read a fixture archive,
#           uninstalled; the package installed from source with pip as docs/install.md says,
#           its pytest suite run against the installed copy, uninstalled
#   npm     npm pack; the tarball installed into an empty folder, a plain ES module reading the
#           fixtures through it, a TypeScript consumer type-checked against it, and a page and a
#           Worker in headless Chromium opening a File through it
#   deb     cpack -G DEB; its contents; installed with apt-get, ondrelmoor-dat --version, man -w,
#           C99 and C++ programs built with pkg-config and with CMake against the installed
#           files, removed
#
# Debian's python3 (/usr/bin/python3) with python3-venv, -setuptools, -wheel and -build: no other
# package index is reachable, so every build runs without build isolation. Installs what it needs
# (scripts/install-deps.sh build web packages, as root); the Debian package is installed and
# removed again, so it must run as root. Builds under build/packages; the log is
# build/packages/packages.sh.log. Ends with one line: "packages: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scripts/install-deps.sh build web packages

out="$root/build/packages"
mkdir -p "$out"
log="$out/packages.sh.log"
: >"$log"
step_log=$(mktemp)
deb_installed=0
cleanup() {
  rm -f "$step_log"
  # Never leave the package installed on the machine, whatever failed.
  if ((deb_installed)); then apt-get remove -y -qq ondrelmoor-dat >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

say() { echo "packages.sh: $*" >&2; }
python=/usr/bin/python3
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
version=$(sed -n 's/^project(ondrelmoor_dat VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { say "no project version in CMakeLists.txt"; exit 1; }

passed=0
failed=0
# check NAME COMMAND...: runs one check quietly; on failure shows its output. Returns its status.
check() {
  local name="$1" status=0
  shift
  echo "== $name" >>"$log"
  "$@" >"$step_log" 2>&1 || status=$?
  cat "$step_log" >>"$log"
  if ((status)); then
    failed=$((failed + 1))
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$step_log" | tail -40 >&2 || true
    say "FAILED: $name"
  else
    passed=$((passed + 1))
  fi
  return "$status"
}
# Runs a shell snippet as one check.
check_sh() { check "$1" bash -euo pipefail -c "$2"; }
# timed NAME FUNCTION: runs a stage and says how long it took; returns its status.
timed() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  say "$name: $((SECONDS - start)) s"
  return "$status"
}

# What the packages are tested on: the C ABI's fixture archive with the C++ library's answers
# (default preset), and the web fixtures with both WebAssembly modules (scripts/web.sh build).
fixtures() {
  check "the web build and its fixtures (scripts/web.sh build)" scripts/web.sh build || return 1
  check "the C ABI's fixtures (preset default)" bash -c \
    "cmake --preset default && cmake --build --preset default --parallel $jobs --target abi_fixtures" || return 1
  abi_fixtures=$(sed -n 's/^ODAT_FIXTURE_DIR:INTERNAL=//p' build/default/CMakeCache.txt)
  web_fixtures="$root/build/web-fixtures"
  [ -f "$abi_fixtures/basic.dat" ] && [ -f "$web_fixtures/small.dat" ]
}

python_package() {
  local dir="$out/python"
  rm -rf "$dir" bindings/python/dist
  mkdir -p "$dir"
  check "python: python3 -m build --wheel" \
    "$python" -m build --wheel --no-isolation --outdir "$dir" bindings/python || return 1
  local wheel="$dir/ondrelmoor_dat-$version-py3-none-linux_$(uname -m).whl"
  check_sh "python: the wheel is tagged for the platform and carries the library" \
    "ls '$dir'/*.whl && $python -m zipfile -l '$wheel' | grep -E '^ondrelmoor_dat/libondrelmoor_dat_c\.so\.[0-9]+ '" || return 1
  # The same wheel in two fresh venvs (no system packages), each read from and uninstalled.
  local venv
  for venv in wheel-a wheel-b; do
    check_sh "python: the wheel in venv $venv: install, read the fixture, uninstall" "
      $python -m venv '$dir/$venv'
      '$dir/$venv/bin/pip' install --no-index '$wheel'
      cd '$dir' && env -u PYTHONPATH -u ONDRELMOOR_DAT_LIBRARY '$dir/$venv/bin/python' \
        '$root/bindings/python/tests/check_installed.py' '$abi_fixtures'
      '$dir/$venv/bin/pip' uninstall -y ondrelmoor-dat
      ! '$dir/$venv/bin/python' -c 'import ondrelmoor_dat' 2>/dev/null" || return 1
  done
  # docs/install.md's line, from the repository's root (with the venv under build/), then the
  # package's own tests against what it installed.
  local source_venv="$dir/source/.venv"
  check_sh "python: pip install from source as docs/install.md says" "
    $python -m venv --system-site-packages '$source_venv' && '$source_venv/bin/pip' install --no-build-isolation ./bindings/python" ||
    return 1
  check_sh "python: the package's tests against the installed package" "
    cd '$dir' && env -u PYTHONPATH -u ONDRELMOOR_DAT_LIBRARY ONDRELMOOR_DAT_FIXTURES='$abi_fixtures' \
      '$source_venv/bin/python' '$root/bindings/python/tests/check_installed.py' '$abi_fixtures'
    cd '$dir' && env -u PYTHONPATH -u ONDRELMOOR_DAT_LIBRARY ONDRELMOOR_DAT_FIXTURES='$abi_fixtures' \
      '$source_venv/bin/python' -m pytest -q -p no:cacheprovider '$root/bindings/python/tests'
    '$source_venv/bin/pip' uninstall -y ondrelmoor-dat" || return 1
  grep -E '^[0-9]+ passed' "$log" | tail -1 | sed 's/^/packages.sh: python: pytest: /' >&2 || true
}

npm_package() {
  local web=apps/ondrelmoor-web dir="$out/npm"
  rm -rf "$dir"
  mkdir -p "$dir/consumer"
  check_sh "npm: package.json has the project's version $version" \
    "[ \"\$(node -p 'require(\"./$web/package.json\").version')\" = '$version' ]" || return 1
  check "npm: npm ci (the tests' TypeScript)" bash -c "cd $web && npm ci --no-audit --no-fund --loglevel=error" || return 1
  check "npm: npm pack" bash -c "cd $web && npm pack --pack-destination '$dir' --loglevel=error" || return 1
  local tarball="ondrelmoor-dat-$version.tgz"
  check_sh "npm: the tarball holds both WebAssembly modules, the modules, their types and the licence" "
    listing=\$(tar -tzf '$dir/$tarball')
    for file in LICENSE index.js index.d.ts www/dat_module.js www/sound_binding.js www/pkg/ondrelmoor_dat.wasm \
                www/pkg/ondrelmoor_web.wasm; do
      grep -qx \"package/\$file\" <<<\"\$listing\" || { echo \"missing: \$file\"; exit 1; }
    done" || return 1
  # docs/install.md's line, in an empty folder of a project of its own.
  cp "$dir/$tarball" "$web"/tests/package/{consumer.mjs,consumer.ts,tsconfig.json} "$dir/consumer/"
  echo '{ "name": "consumer", "private": true, "type": "module" }' >"$dir/consumer/package.json"
  check "npm: npm install ./$tarball in an empty folder" bash -c \
    "cd '$dir/consumer' && npm install --no-audit --no-fund --loglevel=error ./$tarball" || return 1
  check "npm: a plain ES module reads the fixtures through the installed package" bash -c \
    "cd '$dir/consumer' && ONDRELMOOR_WEB_FIXTURES='$web_fixtures' node --test --test-reporter=tap consumer.mjs" ||
    return 1
  sed -n 's/^# \(pass\|fail\) \([0-9]*\)$/\1 \2/p' "$step_log" | paste -sd' ' | sed 's/^/packages.sh: npm: node --test: /' >&2
  check "npm: a TypeScript consumer type-checks against the package's declarations" bash -c \
    "cd '$dir/consumer' && '$root/$web/node_modules/.bin/tsc' -p tsconfig.json" || return 1
  # playwright-core is the web tests' own, so this one runs from the source tree, on the
  # installed package.
  check "npm: the installed package on a page and in a Worker in headless Chromium" bash -c \
    "cd $web && ONDRELMOOR_PACKAGE_CONSUMER='$dir/consumer' ONDRELMOOR_WEB_FIXTURES='$web_fixtures' \
      node --test --test-reporter=tap tests/package/consumer.browser.mjs"
}

# C99 and C++ programs built with nothing but what pkg-config says about the installed package.
pkg_config_consumers() {
  local consumer=crates/ondrelmoor-dat/tests/install_consumer dir="$out/deb/consumers"
  mkdir -p "$dir"
  check_sh "deb: a C99 program built with pkg-config ondrelmoor_dat_c" "
    cc -std=c99 -Wall -Wextra -pedantic-errors -Werror $consumer/main.c -o '$dir/consumer_c' \$(pkg-config --cflags --libs ondrelmoor_dat_c)
    '$dir/consumer_c' | grep '^ondrelmoor_dat_c $version: ODAT_IO: '" || return 1
  check_sh "deb: a C++ program built with pkg-config ondrelmoor_dat" "
    c++ -std=c++23 $consumer/main.cpp -o '$dir/consumer_cpp' \$(pkg-config --cflags --libs ondrelmoor_dat)
    '$dir/consumer_cpp' | grep '^ondrelmoor_dat $version\$'" || return 1
  check_sh "deb: C and C++ programs built with CMake's find_package(ondrelmoor_dat)" "
    cmake -S $consumer -B '$dir/cmake' -DCMAKE_BUILD_TYPE=Release && cmake --build '$dir/cmake'
    '$dir/cmake/consumer' | grep '^ondrelmoor_dat $version\$'
    '$dir/cmake/consumer_c' | grep '^ondrelmoor_dat_c $version: '"
}

debian_package() {
  local build="$out/deb/build" deb="ondrelmoor-dat_${version}_$(dpkg --print-architecture).deb"
  rm -f "$out/deb/$deb"
  if [ "$(id -u)" != 0 ]; then
    check_sh "deb: run as root (the package is installed and removed)" "false"
    return 1
  fi
  # docs/install.md's lines, with the build folder under build/packages.
  check "deb: cmake and cpack -G DEB" bash -c "
    cmake -S . -B '$build' -DCMAKE_INSTALL_PREFIX=/usr -DONDRELMOOR_BUILD_TESTS=OFF &&
    cmake --build '$build' --parallel $jobs && (cd '$build' && cpack -G DEB) && mv '$build/$deb' '$out/deb/'" ||
    return 1
  check_sh "deb: its contents" "
    contents=\$(dpkg-deb --contents '$out/deb/$deb' | awk '{ print \$NF }')
    echo \"\$contents\"
    for path in ./usr/bin/ondrelmoor-dat ./usr/include/ondrelmoor_dat/ondrelmoor_dat.h \
                ./usr/include/ondrelmoor_dat/version.hpp ./usr/share/man/man1/ondrelmoor-dat.1.gz \
                ./usr/share/doc/ondrelmoor-dat/copyright; do
      grep -qx \"\$path\" <<<\"\$contents\" || { echo \"missing: \$path\"; exit 1; }
    done
    for pattern in '/libondrelmoor_dat_c\.so\.[0-9]+\.[0-9]+\.[0-9]+\$' '/pkgconfig/ondrelmoor_dat_c\.pc\$' \
                   '/pkgconfig/ondrelmoor_dat\.pc\$' '/cmake/ondrelmoor_dat/ondrelmoor_dat-config\.cmake\$'; do
      grep -qE \"\$pattern\" <<<\"\$contents\" || { echo \"missing: \$pattern\"; exit 1; }
    done
    dpkg-deb --field '$out/deb/$deb' Depends | grep -q 'libc6'" || return 1
  deb_installed=1
  check "deb: apt-get install ./$deb" bash -c \
    "cd '$out/deb' && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./$deb" || return 1
  local status=0
  check_sh "deb: ondrelmoor-dat --version, man -w, and the tool on a fixture" "
    [ \"\$(command -v ondrelmoor-dat)\" = /usr/bin/ondrelmoor-dat ]
    [ \"\$(ondrelmoor-dat --version)\" = 'ondrelmoor-dat $version' ]
    man -w ondrelmoor-dat | grep -x /usr/share/man/man1/ondrelmoor-dat.1.gz
    ondrelmoor-dat info '$web_fixtures/small.dat'" || status=1
  pkg_config_consumers || status=1
  # The wheel's library is the one it loads, with a system copy now on the library path.
  check_sh "python: the wheel loads its own library beside the installed package's" "
    $python -m venv '$out/python/wheel-c'
    '$out/python/wheel-c/bin/pip' install --no-index '$out/python/ondrelmoor_dat-$version-py3-none-linux_$(uname -m).whl'
    cd '$out' && env -u PYTHONPATH -u ONDRELMOOR_DAT_LIBRARY '$out/python/wheel-c/bin/python' \
      '$root/bindings/python/tests/check_installed.py' '$abi_fixtures'" || status=1
  check_sh "deb: apt-get remove" "
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq ondrelmoor-dat
    ! command -v ondrelmoor-dat && [ ! -e /usr/share/man/man1/ondrelmoor-dat.1.gz ]" || status=1
  deb_installed=0
  return "$status"
}

say "building and testing the packages of version $version (log: $log)"
if timed "fixtures" fixtures; then
  timed "python" python_package || true
  timed "npm" npm_package || true
  timed "deb" debian_package || true
fi
say "done in $((SECONDS / 60))m$((SECONDS % 60))s"
echo "packages: $passed passed, $failed failed"
[ "$failed" = 0 ]
