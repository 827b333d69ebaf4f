#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing (as root; otherwise it
# names them and fails).
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev liblz4-dev pkg-config libcli11-dev nlohmann-json3-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
((${#missing[@]})) || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing Debian packages: ${missing[*]} (install them, or run this script as root)" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
