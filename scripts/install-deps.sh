#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the service
# emulator and the benchmarks' peers need.  Does nothing, and prints nothing,
# when all are present.
#
# Real package names only: a virtual name never shows as installed and would
# send every call to apt-get.  Recommended packages are not installed, so
# what the build needs from them is named here (Qt Charts' CMake files look
# for Qt OpenGL, which its -dev package only recommends).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev libgl-dev
  # The program's SVG pictures and Qt's own texts in Czech and Slovak.
  libqt6svg6 qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbotan-2-dev libarchive-dev
  openssl ca-certificates python3 dbus-daemon shared-mime-info xdg-utils tzdata
  # The benchmarks' peers (bench/): a static HTTPS server and two downloaders.
  nginx aria2 curl
)

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q

# The benchmarks start nginx themselves on a free loopback port; the system
# service that its package would start (holding port 80) must not run.
installs_nginx=false
for p in "${missing[@]}"; do [ "$p" = nginx ] && installs_nginx=true; done
policy=/usr/sbin/policy-rc.d
own_policy=false
if $installs_nginx && [ ! -e "$policy" ]; then
  # Refuses every service start while the packages install.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=true
  trap '$sudo rm -f "$policy"' EXIT
fi

$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

if $installs_nginx; then
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now nginx.service >/dev/null 2>&1 || true
  elif command -v update-rc.d >/dev/null; then
    $sudo update-rc.d nginx disable >/dev/null 2>&1 || true
  fi
  if $own_policy; then
    $sudo rm -f "$policy"
    trap - EXIT
  fi
fi
