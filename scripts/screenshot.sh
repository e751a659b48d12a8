#!/usr/bin/env bash
# Headless look at the client: starts the demo server and the client under Xvfb
# in a throw-away home, brings tab N (0 = market) to the front and saves a
# screenshot. Usage: scripts/screenshot.sh OUT.png [TAB] [LANG] [WAIT_S]
# QUORVANE_CLIENT names another client binary (an unpacked package, say);
# SHOT_SEED names a folder whose files are copied into the data folder first;
# SHOT_SERVER_ARGS adds arguments to the server's (a live feed, say).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "$1")"; tab="${2:-0}"; lang="${3:-en}"; wait_s="${4:-8}"
bin=build/default
# Discovery names a host only and the client always uses port 8080, so each
# run takes a loopback address of its own.
host="127.0.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 2))"
home="$(mktemp -d)"
token="shot-$RANDOM$RANDOM"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$home"' EXIT
printf '{\n  "ui_lang": "%s",\n  "disclaimer_agreed": true,\n  "last_token": "%s"\n}' "$lang" "$token" \
  > "$home/settings.json.tmp"
mkdir -p "$home/.quorvane"
if [ -n "${SHOT_SEED:-}" ]; then cp -r "$SHOT_SEED"/. "$home/.quorvane/"; fi
mv "$home/settings.json.tmp" "$home/.quorvane/settings.json"
(umask 077; printf '%s\n' "$token" > "$home/token")
# shellcheck disable=SC2086 # several arguments in one variable
"$bin/server/quorvane-server" --host "$host" --port 8080 --token-file "$home/token" --data-dir "$home/server-data" \
  ${SHOT_SERVER_ARGS:-} >/dev/null 2>&1 &
sleep 0.5
HOME="$home" QUORVANE_AUTOCONNECT=1 QUORVANE_DISCOVERY_URL="http://$host:8080/discovery" \
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    "$0" >/dev/null 2>&1 &
    sleep 4
    # No window manager under Xvfb: give the window the keyboard by hand.
    win="$(xdotool search --onlyvisible --name "^Quorvane" | head -1)"
    xdotool windowfocus --sync "$win" 2>/dev/null || true
    for _ in $(seq 1 "$1"); do xdotool key --window "$win" ctrl+Tab; sleep 0.2; done
    sleep "$2"
    import -window root "$3"
    kill %1' "${QUORVANE_CLIENT:-$bin/src/quorvane}" "$tab" "$wait_s" "$out"
echo "$out"
