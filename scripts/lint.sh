#!/usr/bin/env bash
# Format check and clang-tidy; non-zero exit on any finding.
# Needs a configured default build (compile_commands.json).
# Usage: scripts/lint.sh [format|tidy|tidy-changed [BASE]]   (format and tidy when no argument)
#   tidy          every source file (about 20 minutes on two cores)
#   tidy-changed  the source files changed since BASE (default: HEAD's first
#                 parent, so on a merge commit everything the merged branch
#                 touched); a changed header brings in the source beside it
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'server/*.cpp' 'server/*.h' 'server/*.hpp' 'fuzz/*.cpp' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')

if [ "$what" = all ] || [ "$what" = format ]; then
  clang-format --dry-run -Werror "${files[@]}"
  echo "format: clean"
fi
if [ "$what" = all ] || [ "$what" = tidy ] || [ "$what" = tidy-changed ]; then
  db=build/default
  [ -f "$db/compile_commands.json" ] || cmake --preset default >/dev/null
  # The fuzz targets build only with the clang fuzz preset, so they are
  # format-checked but not analysed against the default build.
  mapfile -t units < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v '^fuzz/')
  if [ "$what" = tidy-changed ]; then
    base="${2:-HEAD^1}"
    if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
      echo "tidy: no commit $base to compare with; nothing checked"
      exit 0
    fi
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" HEAD |
      sed -E 's/\.(h|hpp)$/.cpp/' | sort -u)
    mapfile -t units < <(comm -12 <(printf '%s\n' "${units[@]}" | sort) <(printf '%s\n' "${changed[@]}"))
    echo "tidy: ${#units[@]} changed source files since $(git rev-parse --short "$base")"
    [ ${#units[@]} -eq 0 ] && exit 0
  fi
  printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$db" -quiet \
    >/tmp/quorvane-tidy.log 2>&1 || true
  if grep -E "(warning|error):" /tmp/quorvane-tidy.log; then exit 1; fi
  echo "tidy: clean"
fi
