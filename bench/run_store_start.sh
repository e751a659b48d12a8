#!/bin/sh
# Time from start to "listening" of quorvane-server on a store of N days of
# one-second samples, with a cold page cache (caches dropped, needs root) and
# a warm one, and when its full background check of the file ends.
#
#   sh bench/run_store_start.sh [DAYS]      (default 30; the store is built once
#                                           in build/default/store-bench-DAYS)
set -eu
days=${1:-30}
build=build/default
dir=$build/store-bench-$days
if [ ! -f "$dir/quorvane-server.sqlite3" ]; then
  "$build/bench/store_bench" --days "$days" --dir "$dir" --keep
fi
ls -l "$dir/quorvane-server.sqlite3"
log=$(mktemp)
for mode in cold warm; do
  if [ "$mode" = cold ]; then
    sync
    if ! echo 3 > /proc/sys/vm/drop_caches 2>/dev/null; then
      echo "cannot drop the page cache (not root): 'cold' is warm"
    fi
  fi
  start=$(date +%s%N)
  "$build/server/quorvane-server" --token bench --host 127.0.0.1 --port 0 --data-dir "$dir" \
    --retention-days 365 --stats-days 0 >"$log" 2>&1 &
  pid=$!
  until grep -q "listening on" "$log"; do
    kill -0 $pid 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.005
  done
  listening=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "$days days, $mode cache: listening after $listening ms"
  # The check runs at a low priority: on a busy machine it may take minutes.
  waited=0
  until grep -q "checked in" "$log" || [ $waited -ge ${CHECK_WAIT_S:-300} ]; do
    kill -0 $pid 2>/dev/null || { cat "$log"; exit 1; }
    sleep 1
    waited=$((waited + 1))
  done
  checked=$(( ($(date +%s%N) - start) / 1000000 ))
  if grep -q "checked in" "$log"; then
    echo "  background check done after $checked ms"
  else
    echo "  background check still running after $checked ms"
  fi
  kill $pid
  wait $pid || true
done
rm -f "$log"
