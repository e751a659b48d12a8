#!/bin/sh
# Starts quorvane-server on a spare loopback port, runs server_load against it
# (default: 50 clients for 60 s; extra arguments go to server_load) and stops
# the server again. Run from the project root after building both targets:
#   cmake --build build/default --target quorvane-server server_load
#   sh bench/run_server_load.sh [--duration 60] [--clients 50]
set -eu
BUILD=${BUILD:-build/default}
HOST=${HOST:-127.0.0.1}
PORT=${PORT:-18480}
TOKEN=load-$$-$(date +%s)
LOG=$(mktemp)
DATA=$(mktemp -d)
trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; rm -rf "$LOG" "$DATA"' EXIT INT TERM

(umask 077; printf '%s\n' "$TOKEN" > "$DATA/token")
"$BUILD/server/quorvane-server" --host "$HOST" --port "$PORT" --token-file "$DATA/token" --seed 1 --data-dir "$DATA" >"$LOG" 2>&1 &
SERVER=$!
i=0
until grep -q 'listening on' "$LOG"; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$SERVER" 2>/dev/null; then cat "$LOG" >&2; exit 1; fi
  sleep 0.1
done
QUORVANE_TOKEN=$TOKEN "$BUILD/bench/server_load" --host "$HOST" --port "$PORT" "$@"
