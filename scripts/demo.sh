#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled dashboard server with a
# simulated market on 127.0.0.1:8080 and the client pointed at it.
# The server stops when the client exits.
# With --live the market comes from the venues' public feeds (Binance, Bybit,
# Kraken, Hyperliquid; needs the internet) instead of the simulation.
set -euo pipefail
cd "$(dirname "$0")/.."

feed=(--feed sim)
data=demo-data
if [ "${1:-}" = "--live" ]; then
  shift
  feed=(--feed live)
  # A separate store, so live history never mixes with simulated seconds.
  data=demo-data-live
fi

./scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target quorvane quorvane-server

bin=build/default
server_pid=
# The token reaches the server in a file only this user can read (a private
# folder from mktemp, a 0600 file): on the command line every local user
# would see it in the process list.
token_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo.XXXXXX")
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$token_dir"
}
trap cleanup EXIT
token="demo-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
(umask 077 && printf '%s\n' "$token" >"$token_dir/token")
chmod 600 "$token_dir/token"
# The demo market remembers its history between demo runs, in the build folder.
"$bin/server/quorvane-server" --host 127.0.0.1 --port 8080 --token-file "$token_dir/token" \
  --data-dir "$bin/$data" "${feed[@]}" &
server_pid=$!

# Wait until the server answers.
for _ in $(seq 1 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then echo "the demo server did not start" >&2; exit 1; fi
  sleep 0.1
done
# The server has read its tokens; the file is not needed any more.
rm -rf "$token_dir"

echo
echo "Demo server: http://127.0.0.1:8080 (${feed[1]} market)"
echo "Access token (paste it into the login dialog): $token"
echo

QUORVANE_DISCOVERY_URL=http://127.0.0.1:8080/discovery "$bin/src/quorvane" "$@"
