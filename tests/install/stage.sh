#!/usr/bin/env bash
# Test fixture: the optimised build of the package (scripts/package.sh, in BUILD-DIR), installed with
# cmake --install into STAGE/prefix, and its .deb copied to STAGE/tolveca.deb. Without dpkg-shlibdeps
# (dpkg-dev) the package is left out and only the install is staged.
#
#   bash tests/install/stage.sh BUILD-DIR STAGE
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
stage="$2"
rm -rf "$stage"
mkdir -p "$stage"
jobs=$(nproc 2>/dev/null || echo 2)
if command -v dpkg-shlibdeps >/dev/null && command -v cpack >/dev/null; then
  deb=$(bash "$src/scripts/package.sh" "$build" "$jobs" | tail -n 1)
  cp "$deb" "$stage/tolveca.deb"
else
  echo "stage: dpkg-shlibdeps is not installed (dpkg-dev): no package is built"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVECA_TESTS=OFF -DTOLVECA_SANITIZE=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
fi
cmake --install "$build" --prefix "$stage/prefix"
