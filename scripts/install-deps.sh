#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the service
# emulator need.  Does nothing, and prints nothing, when all are present.
#
# Real package names only: a virtual name never shows as installed and would
# send every call to apt-get.  Recommended packages are not installed, so
# what the build needs from them is named here (Qt Charts' CMake files look
# for Qt OpenGL, which its -dev package only recommends).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbotan-2-dev libarchive-dev
  openssl ca-certificates python3 dbus-daemon shared-mime-info xdg-utils tzdata
)

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
