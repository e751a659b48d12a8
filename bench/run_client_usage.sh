#!/usr/bin/env bash
# CPU and memory of the real client in steady state: the demo server and the
# client (unattended) under Xvfb, the heatmap window and the price lines' span
# filled first, then the client's CPU time over a window each with the market
# tab in front, with the spread tab in front (its charts take each tick), and
# with the settings tab in front (nothing live on screen: the tick and the
# hidden pages only), and its resident memory.
#
# Usage: bench/run_client_usage.sh [WARM_S] [WINDOW_S] [EXTRA_S]
#   WARM_S    seconds before measuring (default 310: the heatmap spans 125 s,
#             and the price lines' automatic span grows for 300 s, each second
#             of it a segment more per line in every frame)
#   WINDOW_S  seconds per measurement (default 60)
#   EXTRA_S   keep running this much longer and report memory again (default 0;
#             1800 gives the half-hour figure)
# QUORVANE_BUILD names the build folder (default build/default); USAGE_SHOTS
# names a folder for a screenshot of each measured tab. The market follows a
# fixed seed (USAGE_SEED), so runs compare like with like: how much the lines
# move on screen changes what a frame costs.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
warm="${1:-310}"; window="${2:-60}"; extra="${3:-0}"
bin="${QUORVANE_BUILD:-build/default}"
client="$bin/src/quorvane"; server="$bin/server/quorvane-server"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$client" ] && [ -x "$server" ] || { echo "build $bin first" >&2; exit 2; }

host="127.0.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 2))"
home="$(mktemp -d)"
token="usage-$RANDOM$RANDOM"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

mkdir -p "$home/.quorvane"
printf '{\n  "disclaimer_agreed": true,\n  "last_token": "%s"\n}' "$token" > "$home/.quorvane/settings.json"
(umask 077; printf '%s\n' "$token" > "$home/token")
"$server" --host "$host" --port 8080 --token-file "$home/token" --seed "${USAGE_SEED:-20261216}" \
  --data-dir "$home/server-data" >/dev/null 2>&1 &
pids+=($!)
start_xvfb "$home" || exit 2
pids+=("$xvfb_pid")
sleep 1  # the server's time to listen: the unattended login tries once
DISPLAY="$display" HOME="$home" QUORVANE_AUTOCONNECT=1 QUORVANE_DISCOVERY_URL="http://$host:8080/discovery" \
  "$client" >/dev/null 2>&1 &
client_pid=$!
pids+=("$client_pid")

clk="$(getconf CLK_TCK)"
# utime + stime of the client, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$client_pid/stat"; }
rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$client_pid/status"; }
alive() { kill -0 "$client_pid" 2>/dev/null || { echo "the client exited" >&2; exit 1; }; }
measure() {  # NAME: prints % of one core over WINDOW_S
  local a b
  if [ -n "${USAGE_SHOTS:-}" ]; then
    mkdir -p "$USAGE_SHOTS"
    DISPLAY="$display" import -window root "$USAGE_SHOTS/$1.png" 2>/dev/null || true
  fi
  a="$(cpu_ticks)"; sleep "$window"; alive; b="$(cpu_ticks)"
  awk -v d="$((b - a))" -v hz="$clk" -v s="$window" 'BEGIN { printf "%.2f", 100 * d / hz / s }'
}

sleep "$warm"
alive
front="$(measure market)"
# No window manager under Xvfb: give the window the keyboard by hand, then
# bring other tabs to the front (tab order wraps round).
win="$(DISPLAY="$display" xdotool search --onlyvisible --name "^Quorvane" | head -1)"
DISPLAY="$display" xdotool windowfocus --sync "$win" 2>/dev/null || true
key() { DISPLAY="$display" xdotool key --window "$win" "$@"; sleep 2; }
key ctrl+Tab
spread="$(measure spread)"
key ctrl+shift+Tab
key ctrl+shift+Tab
settings="$(measure settings)"
rss="$(rss_mb)"

echo "client CPU, market tab in front:   ${front} % of one core (${window} s)"
echo "client CPU, spread tab in front:   ${spread} % of one core (${window} s)"
echo "client CPU, settings tab in front: ${settings} % of one core (${window} s)"
echo "client resident memory:            ${rss} MB (after $((warm + 3 * window + 6)) s)"
if [ "$extra" -gt 0 ]; then
  key ctrl+Tab
  sleep "$extra"
  alive
  echo "client resident memory:            $(rss_mb) MB (after $((warm + 3 * window + 8 + extra)) s, market tab in front)"
fi
