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

suite() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$(nproc)"
  QT_QPA_PLATFORM=offscreen ctest --preset "$1" -j "$(nproc)" --timeout 300
}

./scripts/install-deps.sh
case "$which" in
  all)
    ./scripts/lint.sh format
    suite default
    ./scripts/lint.sh tidy-changed
    # The installable package: built from the default build, unpacked and started.
    ./scripts/package.sh
    suite asan
    suite tsan
    ./scripts/fuzz.sh 20
    ;;
  default)
    suite default
    ./scripts/package.sh
    ;;
  *) suite "$which" ;;
esac
