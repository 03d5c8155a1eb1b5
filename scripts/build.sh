#!/usr/bin/env bash
# Configures and builds into build/ (or $KAVRIN_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRIN_BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVRIN_WERROR=ON >/dev/null
cmake --build "$build" "$@"
