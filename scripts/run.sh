#!/usr/bin/env bash
# Builds the program and starts it against the service emulator, seeded with
# a demo account and files.  Settings go to a private folder under build/;
# the demo account (demo/demo) is added to them first, unless it is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${KAVRIN_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" --target kavrin-file-manager kavrin-demo-account
# shellcheck disable=SC2016 # expanded by the inner shell, with the emulator's address
exec "$here/scripts/with-emulator.sh" bash -c '"$1" && shift && exec "$@"' run \
  "$build/tests/kavrin-demo-account" "$build/kavrin-file-manager" "$@"
