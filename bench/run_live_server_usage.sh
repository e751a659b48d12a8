#!/usr/bin/env bash
# CPU and memory of quorvane-server on the live feed at the venues' real rates.
# Synthetic venue messages in the server's recording format
# (bench/feed_recording_gen: Binance diffs 10/s, Bybit 50 levels every 20 ms,
# Kraken's book and ticker, three Hyperliquid trade streams, the REST polls)
# go through the server's own parsers, books, store and publishing with
# --feed replay, without sockets to the venues:
#   1. two hours of data at FAST_SPEED times the recorded pace: resident
#      memory at each tenth of the recording. The first hour fills what is
#      kept for an hour or less (history, CVD, the trade ids seen); the second
#      hour shows whether anything else grows.
#   2. the minutes after those two hours at the recorded pace (--speed 1), on
#      the store the first run left (so /api/history and the CVD are full, as
#      on a server that has been running), with one client polling
#      /api/dashboard once a second: the server's CPU time (utime + stime) as
#      % of one core over WINDOW_S, and its resident memory, every 10 s.
# The venues' TLS and WebSocket framing are not in the figure; reading the
# gzip recording and decoding each line, one wake-up per message, are in
# their place.
#
# Usage: bench/run_live_server_usage.sh [WINDOW_S] [FAST_SPEED]
#   WINDOW_S    seconds measured at the recorded pace (default 300)
#   FAST_SPEED  the first run's speed (default 30: two hours in 4 minutes)
# QUORVANE_BUILD names the build folder (default build/default). The
# recordings are made there (bench/live-*.jsonl.gz) when missing.
# Build first: cmake --build --preset default --target quorvane-server feed_recording_gen server_load
set -euo pipefail
cd "$(dirname "$0")/.."
window="${1:-300}"; fast="${2:-30}"
bin="${QUORVANE_BUILD:-build/default}"
server="$bin/server/quorvane-server"; gen="$bin/bench/feed_recording_gen"; load="$bin/bench/server_load"
[ -x "$server" ] && [ -x "$gen" ] || { echo "build quorvane-server and feed_recording_gen in $bin first" >&2; exit 2; }
start_ms=1765000000000
hours_s=7200
rec_hours="$bin/bench/live-2h.jsonl.gz"
rec_next="$bin/bench/live-next-${window}s.jsonl.gz"
[ -f "$rec_hours" ] || "$gen" "$rec_hours" --seconds "$hours_s" --start-ms "$start_ms"
[ -f "$rec_next" ] ||
  "$gen" "$rec_next" --seconds "$((window + 60))" --start-ms "$((start_ms + hours_s * 1000))" --seed 2

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

token="usage-$RANDOM$RANDOM"
(umask 077; printf '%s\n' "$token" > "$work/token")
host=127.0.0.1
clk="$(getconf CLK_TCK)"
page="$(getconf PAGESIZE)"

server_pid=
start_server() {  # RECORDING SPEED
  local i=0
  port=$((18500 + RANDOM % 1000))
  : >"$work/log"
  "$server" --host "$host" --port "$port" --token-file "$work/token" --data-dir "$work/data" \
    --feed replay --replay "$1" --speed "$2" >"$work/log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  until grep -q 'listening on' "$work/log"; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then cat "$work/log" >&2; exit 1; fi
    sleep 0.1
  done
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$server_pid/stat"; }
rss_mb() { awk -v p="$page" '{ printf "%.1f", $2 * p / 1048576 }' "/proc/$server_pid/statm"; }
now_s() { date +%s.%N; }
pct_of_core() { awk -v d="$1" -v hz="$clk" -v a="$2" -v b="$3" 'BEGIN { printf "%.2f", 100 * d / hz / (b - a) }'; }
api() { curl -sf -m 5 -H "Authorization: Bearer $token" "http://$host:$port$1"; }
# The replayed clock, ms.
replay_ts() { api /api/feeds | sed -n 's/.*"ts":\([0-9]*\).*/\1/p'; }
# Per feed: state, resyncs, checksum failures, skipped messages.
feeds_line() {
  api /api/feeds | grep -o '"[a-z_]*":{"state":"[a-z]*"[^}]*}' |
    sed 's/"\([a-z_]*\)":{"state":"\([a-z]*\)".*"resyncs":\([0-9]*\),"checksum_failures":\([0-9]*\),"skipped_messages":\([0-9]*\)}/\1 \2 (\3\/\4\/\5)/' |
    paste -sd ' ' -
}

# ---- 1. two hours of data, fast -------------------------------------------------
start_server "$rec_hours" "$fast"
echo "speed $fast: $((hours_s / 3600)) hours of data"
printf '  %6s %9s %8s\n' "data" "data min" "rss MB"
c0="$(cpu_ticks)"; w0="$(now_s)"
next=10; last_ts=0; still=0; rss_at=()
while [ "$next" -le 100 ]; do
  sleep 0.5
  ts="$(replay_ts || true)"
  [ -n "$ts" ] || continue
  if [ "$ts" = "$last_ts" ]; then
    still=$((still + 1))
    # The recording's last second came a little before its nominal end.
    [ "$still" -lt 20 ] || ts=$((start_ms + hours_s * 1000))
  else
    still=0; last_ts="$ts"
  fi
  while [ "$next" -le 100 ] && [ "$((ts - start_ms))" -ge "$((hours_s * 10 * next))" ]; do
    r="$(rss_mb)"; rss_at[next]="$r"
    printf '  %5d%% %9.1f %8s\n' "$next" "$(awk -v a="$ts" -v b="$start_ms" 'BEGIN { print (a - b) / 60000 }')" "$r"
    next=$((next + 10))
  done
done
c1="$(cpu_ticks)"; w1="$(now_s)"
echo "  feeds (state, resyncs/checksum failures/skipped): $(feeds_line)"
awk -v a="${rss_at[10]}" -v h="${rss_at[50]}" -v b="${rss_at[100]}" 'BEGIN {
  printf "  resident memory: %s MB at 10 %%, %s MB after the first hour, %s MB at the end\n", a, h, b
  printf "  growth over the second hour: %+.1f MB (over the first hour, while the hour-long windows fill, %+.1f MB from 10 %%)\n", b - h, h - a }'
echo "  CPU: $(awk -v d="$((c1 - c0))" -v hz="$clk" 'BEGIN { printf "%.1f", d / hz }') s for $hours_s s of data, $(awk -v a="$w0" -v b="$w1" 'BEGIN { printf "%.0f", b - a }') s of wall time"
stop_server

# ---- 2. the following minutes at the recorded pace, a client polling --------------
start_server "$rec_next" 1
echo "speed 1: $window s of the data that follows, on the store of the first run, a client polling /api/dashboard every second"
if [ -x "$load" ]; then
  QUORVANE_TOKEN="$token" "$load" --host "$host" --port "$port" --clients 1 --duration "$((window + 15))" \
    >"$work/load" 2>&1 &
else
  (end=$((SECONDS + window + 15))
   while [ "$SECONDS" -lt "$end" ]; do api /api/dashboard >/dev/null || echo "a poll failed"; sleep 1; done
   echo "polled with curl") >"$work/load" 2>&1 &
fi
poller=$!
pids+=("$poller")
sleep 5  # past the start: the store opened, the books built
t0="$(now_s)"; c0="$(cpu_ticks)"; r0="$(rss_mb)"; rmax="$r0"
tp="$t0"; cp="$c0"; steps=()
printf '  %6s %8s %8s\n' "s" "cpu %" "rss MB"
for ((i = 1; i * 10 <= window; i++)); do
  sleep 10
  t="$(now_s)"; c="$(cpu_ticks)"; r="$(rss_mb)"
  pct="$(pct_of_core "$((c - cp))" "$tp" "$t")"
  printf '  %6d %8s %8s\n' "$((i * 10))" "$pct" "$r"
  steps+=("$pct")
  rmax="$(awk -v a="$rmax" -v b="$r" 'BEGIN { print (b > a ? b : a) }')"
  tp="$t"; cp="$c"
done
sorted="$(printf '%s\n' "${steps[@]}" | sort -g)"
median="$(awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }' <<<"$sorted")"
echo "  feeds (state, resyncs/checksum failures/skipped): $(feeds_line)"
echo "  the server's CPU over $window s: $(pct_of_core "$((cp - c0))" "$t0" "$tp") % of one core (10 s steps: median $median %, min $(head -1 <<<"$sorted") %, max $(tail -1 <<<"$sorted") %)"
echo "  resident memory: first $r0 MB, last $r MB, max $rmax MB"
wait "$poller" 2>/dev/null || true
sed 's/^/  /' "$work/load"
stop_server
