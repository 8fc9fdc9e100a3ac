#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# Order, highest first: tools, app, runtime, screen, print, pgsql, engine, values, platform. A folder may include
# its own headers and those of every layer below it; tests and benchmarks may include anything.
# A header of engine/ whose name ends in "_internal.h" (data_file_internal.h, key_tree_internal.h,
# queue_internal.h) is shared by the files of one engine subsystem only: no file outside engine/,
# tests and benchmarks included, may include it.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform values engine pgsql print screen runtime app tools)
rank() { local i; for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
status=0
for dir in "${layers[@]}"; do
  [ -d "$dir" ] || continue
  mine=$(rank "$dir")
  while IFS= read -r line; do
    file=${line%%:*}
    inc=$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"${line#*:}")
    top=${inc%%/*}
    theirs=$(rank "$top")
    if [ "$theirs" -gt "$mine" ]; then
      echo "layering: $file includes \"$inc\" ($dir may not include $top)" >&2
      status=1
    fi
  done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" --include='*.h' --include='*.cpp' || true)
done
while IFS= read -r line; do
  file=${line%%:*}
  case "$file" in engine/*) continue ;; esac
  inc=$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"${line#*:}")
  echo "layering: $file includes \"$inc\" (an engine-internal header, for engine/ alone)" >&2
  status=1
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"engine/[^"]*_internal\.h"' . \
           --include='*.h' --include='*.cpp' --exclude-dir='build*' --exclude-dir='.git' | sed 's|^\./||' || true)
exit $status
