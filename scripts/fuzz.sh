#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan + UBSan) and
# runs each for SECONDS (default 60) on its seed corpus, one after another.
# Prints executions and the outcome per target; exits non-zero if any found a
# crash, a leak or a sanitizer report (the input is kept in build/fuzz/findings).
set -uo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"
JOBS="${FUZZ_BUILD_JOBS:-2}"

cmake --preset fuzz >/dev/null || exit 1
nice cmake --build --preset fuzz -j"$JOBS" || exit 1

# Targets that read files write each input first: memory-backed temp space
# keeps them at thousands of runs a second rather than hundreds.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

work=build/fuzz/corpus-work
findings=build/fuzz/findings
mkdir -p "$work" "$findings"
status=0
printf '%-22s %14s %10s  %s\n' target executions exec/s result
for bin in build/fuzz/fuzz/fuzz_*; do
  [ -f "$bin" ] && [ -x "$bin" ] || continue
  target=$(basename "$bin")
  name=${target#fuzz_}
  mkdir -p "$work/$name" "$findings/$name"
  log="build/fuzz/$target.log"
  "$bin" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name/" "$work/$name" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
  result=ok
  if [ $rc -ne 0 ]; then result="FAILED (see $log)"; status=1; fi
  printf '%-22s %14s %10s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "$result"
done
exit $status
