#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the format
# check, the suite in the default preset, clang-tidy on the source files the
# newest change touched, the package check, the suite again under
# AddressSanitizer + UBSan, the tests that start threads under ThreadSanitizer,
# and each fuzz target briefly on its corpus. Exits non-zero on any failure.
# Usage: scripts/test.sh [default | asan | tsan]   (one preset's suite only)
set -euo pipefail
cd "$(dirname "$0")/.."
which="${1:-all}"

# One line per stage with its wall time, and the total at the end, so that a
# slow run shows where its time went.
started=$(date +%s)
timings=()
stage() {
  local name=$1 t0 rc=0
  shift
  t0=$(date +%s)
  "$@" || rc=$?
  local line
  line=$(printf '%-18s %5ds%s' "$name" $(($(date +%s) - t0)) "$([ $rc -eq 0 ] || echo "  FAILED ($rc)")")
  timings+=("$line")
  echo "== stage: $line"
  return $rc
}
report() {
  echo "== stage times"
  printf '   %s\n' "${timings[@]}"
  printf '   %-18s %5ds\n' total $(($(date +%s) - started))
}
trap report EXIT

ctest_run() { QT_QPA_PLATFORM=offscreen ctest --preset "$1" -j "$(nproc)" --timeout 300; }
suite() {
  stage "$1 configure" cmake --preset "$1"
  stage "$1 build" cmake --build --preset "$1" -j "$(nproc)"
  stage "$1 tests" ctest_run "$1"
}

stage install ./scripts/install-deps.sh
case "$which" in
  all)
    stage format ./scripts/lint.sh format
    suite default
    stage tidy ./scripts/lint.sh tidy-changed
    # The installable package: built from the default build, unpacked and started.
    stage package ./scripts/package.sh
    suite asan
    suite tsan
    stage fuzz ./scripts/fuzz.sh 20
    ;;
  default)
    suite default
    stage package ./scripts/package.sh
    ;;
  *) suite "$which" ;;
esac
