#!/usr/bin/env bash
# Runs a command with the service emulator listening on loopback and the
# program's settings pointed at it; stops the emulator afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRIN_BUILD_DIR:-$here/build}
demo=$build/demo
mkdir -p "$demo/config" "$demo/data"
export XDG_CONFIG_HOME=$demo/config XDG_DATA_HOME=$demo/data
if [ -f "$here/tests/emulator/demo.sh" ]; then
  # shellcheck source=/dev/null
  source "$here/tests/emulator/demo.sh"
  kavrin_demo_start "$demo"
  trap kavrin_demo_stop EXIT
fi
"$@"
