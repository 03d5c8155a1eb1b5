#!/usr/bin/env bash
# Builds the program and starts it against the service emulator, seeded with
# a demo account and files.  Settings go to a private folder under build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRIN_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" --target kavrin-file-manager
exec "$here/scripts/with-emulator.sh" "$build/kavrin-file-manager" "$@"
