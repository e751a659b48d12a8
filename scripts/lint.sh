#!/usr/bin/env bash
# Format check and clang-tidy over the whole tree; non-zero exit on any finding.
# Needs a configured default build (compile_commands.json).
# Usage: scripts/lint.sh [format|tidy]   (both when no argument)
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'server/*.cpp' 'server/*.h' 'server/*.hpp' 'fuzz/*.cpp' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')

if [ "$what" = all ] || [ "$what" = format ]; then
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: clean"
fi
if [ "$what" = all ] || [ "$what" = tidy ]; then
  db=build/default
  [ -f "$db/compile_commands.json" ] || cmake --preset default >/dev/null
  # The fuzz targets build only with the clang fuzz preset, so they are
  # format-checked but not analysed against the default build.
  mapfile -t units < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v '^fuzz/')
  printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$db" -quiet \
    >/tmp/quorvane-tidy.log 2>&1 || true
  if grep -E "(warning|error):" /tmp/quorvane-tidy.log; then exit 1; fi
  echo "tidy: clean"
fi
