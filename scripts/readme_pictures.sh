#!/usr/bin/env bash
# Makes the README's pictures of the main screens (docs/screens/*.svg) again from the program itself:
# builds tests/app/progs/readme_pictures, which runs the program on the headless console with a few
# records on file and writes each screen's cells and colours as SVG. Run it after changing a screen.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-pictures"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVECA_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target readme_pictures >&2
# Made aside and put in place only when every picture was made, so that no stale picture stays.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/readme_pictures" "$tmp" >/dev/null
mkdir -p "$src/docs/screens"
rm -f "$src/docs/screens/"*.svg
cp "$tmp/"*.svg "$src/docs/screens/"
ls "$src/docs/screens/"*.svg
