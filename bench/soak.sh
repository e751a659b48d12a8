#!/usr/bin/env bash
# Soak under faults: the AddressSanitizer client, unattended under Xvfb with
# the market tab in front, against quorvane-server in one fault mode at a time.
# For each mode it reports crashes, sanitizer reports, how often
# live_data.json was rewritten, and whether the window answered the keyboard.
#
# Usage: bench/soak.sh [SECONDS_PER_MODE] [MODE...]
#   modes: malformed  a third of the bodies truncated
#          errors     a third of the calls answered 500
#          latency    every answer 11 s late, past the client's 10 s time-outs
#          relogin    the token rejected now and then (the server restarts with
#                     a new rejection every 90 s), so the client logs in again
#   default: 600 seconds for each of the four modes.
# Needs the asan build (cmake --preset asan && cmake --build --preset asan).
set -uo pipefail
cd "$(dirname "$0")/.."
source bench/xvfb.sh
secs="${1:-600}"; shift || true
modes=("$@"); [ ${#modes[@]} -gt 0 ] || modes=(malformed errors latency relogin)
client="${QUORVANE_CLIENT:-build/asan/src/quorvane}"
server="${QUORVANE_SERVER:-build/asan/server/quorvane-server}"
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
[ -x "$client" ] && [ -x "$server" ] || { echo "build the asan preset first" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

fault_args() {
  case "$1" in
    malformed) echo "--malformed-rate 0.33" ;;
    errors) echo "--error-rate 0.33" ;;
    latency) echo "--latency-ms 11000" ;;
    relogin) echo "--unauthorized-after 40 --unauthorized-for 1" ;;
    *) echo "unknown mode $1" >&2; return 1 ;;
  esac
}

x() { DISPLAY="$display" timeout 20 "$@"; }
# One probe: the whole screen before and after ctrl+Tab must differ.
probe() {
  local win
  win="$(x xdotool search --onlyvisible --name "^Quorvane" 2>/dev/null | tail -1)"
  [ -n "$win" ] || return 1
  x xdotool windowfocus --sync "$win" >/dev/null 2>&1 || true
  x import -window root "$dir/a.png" 2>/dev/null || return 1
  x xdotool key --window "$win" ctrl+Tab 2>/dev/null || return 1
  sleep 3
  x import -window root "$dir/b.png" 2>/dev/null || return 1
  x xdotool key --window "$win" ctrl+shift+Tab 2>/dev/null || true
  local changed=1
  cmp -s "$dir/a.png" "$dir/b.png" && changed=0
  rm -f "$dir/a.png" "$dir/b.png"
  [ "$changed" = 1 ]
}

failed=0
for mode in "${modes[@]}"; do
  args="$(fault_args "$mode")" || exit 2
  dir="$work/$mode"; home="$dir/home"; mkdir -p "$home/.quorvane" "$dir/san"
  host="127.0.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 2))"
  token="soak-$RANDOM$RANDOM"
  printf '{\n  "disclaimer_agreed": true,\n  "last_token": "%s"\n}' "$token" > "$home/.quorvane/settings.json"
  (umask 077; printf '%s\n' "$token" > "$dir/token")

  start_server() {  # [fault arguments]
    # shellcheck disable=SC2068
    "$server" --host "$host" --port 8080 --token-file "$dir/token" --data-dir "$dir/server-data" $@ >>"$dir/server.log" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
  }
  restart_server() {
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    start_server "$@"
  }
  # The login checks the token once and, unattended, cannot try again by
  # hand: the faults start once the window is up.
  start_server
  start_xvfb "$dir" || exit 2
  pids+=("$xvfb_pid")
  sleep 1  # the server's time to listen: the unattended login tries once
  DISPLAY="$display" HOME="$home" QUORVANE_AUTOCONNECT=1 QUORVANE_DISCOVERY_URL="http://$host:8080/discovery" \
    ASAN_OPTIONS="log_path=$dir/san/asan:detect_leaks=0" \
    UBSAN_OPTIONS="log_path=$dir/san/ubsan:print_stacktrace=1" \
    "$client" >"$dir/client.log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")

  sleep 20
  # shellcheck disable=SC2086
  restart_server $args
  live="$home/.quorvane/live_data.json"
  last_mtime=""; intervals=0; updated=0; probes=0; answered=0; crashed=0; restarts=0
  start=$SECONDS; next_probe=$((SECONDS + 30)); next_restart=$((SECONDS + 90))
  while [ $((SECONDS - start)) -lt "$secs" ]; do
    sleep 10
    if ! kill -0 "$client_pid" 2>/dev/null; then crashed=1; break; fi
    intervals=$((intervals + 1))
    m="$(stat -c %.3Y "$live" 2>/dev/null || echo none)"
    if [ "$m" != none ] && [ "$m" != "$last_mtime" ]; then updated=$((updated + 1)); fi
    last_mtime="$m"
    if [ "$SECONDS" -ge "$next_probe" ]; then
      # Responsive: the next tab comes to the front within three seconds of
      # the key, whatever the data is doing; then the market tab again. A
      # re-login replaces the window, so a probe that lost its window to one
      # tries once more.
      next_probe=$((SECONDS + 30)); probes=$((probes + 1))
      for attempt in 1 2; do
        if probe; then answered=$((answered + 1)); break; fi
        sleep 5
      done
    fi
    if [ "$mode" = relogin ] && [ "$SECONDS" -ge "$next_restart" ]; then
      next_restart=$((SECONDS + 90)); restarts=$((restarts + 1))
      # shellcheck disable=SC2086
      restart_server $args
    fi
  done
  reports="$(grep -lE "ERROR: AddressSanitizer|runtime error|ERROR: LeakSanitizer" "$dir"/san/* 2>/dev/null | wc -l)"
  printf '%-9s %4d s  crashes %d  sanitizer reports %d  live_data.json rewritten in %d of %d 10-s intervals  ' \
    "$mode" "$((SECONDS - start))" "$crashed" "$reports" "$updated" "$intervals"
  printf 'window answered %d of %d probes' "$answered" "$probes"
  [ "$mode" = relogin ] && printf '  server restarts %d' "$restarts"
  echo
  if [ "$crashed" -ne 0 ] || [ "$reports" -ne 0 ] || [ "$answered" -lt "$probes" ]; then
    failed=1
    tail -n 40 "$dir/client.log" >&2
    cat "$dir"/san/* 2>/dev/null | head -n 60 >&2
  fi
  stop_all
done
exit "$failed"
