#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the service
# emulator need.  Quick when everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6charts6-dev libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbotan-2-dev libarchive-dev
  openssl ca-certificates python3 dbus dbus-daemon shared-mime-info xdg-utils tzdata curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
