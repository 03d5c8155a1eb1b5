# Sourced by scripts/with-emulator.sh. Starts the service emulator in the
# background with the demo account ("demo", password "demo") and points the
# program at it; kavrin_demo_stop ends it.
#
#   kavrin_demo_start FOLDER   certificates, log and ready file go to FOLDER;
#                              exports KAVRIN_SERVICE_HOST (127.0.0.1:<port>)
#                              and KAVRIN_CA_FILE (the test CA)
#   KAVRIN_DEMO_PORT           fixed port instead of a free one

kavrin_demo_start() {
  local folder=$1 here ready port tries=0
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$folder/emulator"
  ready=$folder/emulator/ready.json
  rm -f "$ready"
  python3 "$here/server.py" --port "${KAVRIN_DEMO_PORT:-0}" --cert-dir "$folder/certs" \
    --seed "$here/demo-seed.json" --ready-file "$ready" >"$folder/emulator/emulator.log" 2>&1 &
  KAVRIN_DEMO_PID=$!
  # The emulator writes the ready file once it listens.
  until [ -s "$ready" ]; do
    if ! kill -0 "$KAVRIN_DEMO_PID" 2>/dev/null || [ "$tries" -ge 600 ]; then
      echo "The service emulator did not start; see $folder/emulator/emulator.log" >&2
      kavrin_demo_stop
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$ready")
  export KAVRIN_SERVICE_HOST="127.0.0.1:$port"
  export KAVRIN_CA_FILE="$folder/certs/ca.pem"
  echo "Service emulator at https://$KAVRIN_SERVICE_HOST (account demo, password demo)" >&2
}

kavrin_demo_stop() {
  if [ -n "${KAVRIN_DEMO_PID:-}" ]; then
    kill "$KAVRIN_DEMO_PID" 2>/dev/null || true
    wait "$KAVRIN_DEMO_PID" 2>/dev/null || true
    KAVRIN_DEMO_PID=
  fi
}
