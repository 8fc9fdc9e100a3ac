#!/usr/bin/env bash
# Makes the README's pictures of the main screens (docs/screens/*.svg) again from the program itself:
# builds tests/app/progs/readme_pictures, which runs the program on the headless console with a few
# records on file and writes each screen's cells and colours as SVG. Run it after changing a screen.
# The printed invoice (docs/screens/invoice_print.png) is the first page of the PDF that
# tolveca-print makes of invoice 1005 of the same records with the settings of
# docs/TOLVECA.INI.example, turned into a picture by pdftoppm (poppler-utils).
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$src/build-pictures"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVECA_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target readme_pictures tolveca-print >&2
# Made aside and put in place only when every picture was made, so that no stale picture stays.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/readme_pictures" "$tmp" >/dev/null
mkdir "$tmp/data"
"$build/readme_pictures" --seed "$tmp/data" >/dev/null
"$build/tolveca-print" -C "$tmp/data" --ini "$src/docs/TOLVECA.INI.example" 1005 --dir "$tmp" >/dev/null
pdftoppm -png -r 72 -f 1 -l 1 -singlefile "$tmp/1005.pdf" "$tmp/invoice_print"
mkdir -p "$src/docs/screens"
rm -f "$src/docs/screens/"*.svg
cp "$tmp/"*.svg "$tmp/invoice_print.png" "$src/docs/screens/"
ls "$src/docs/screens/"*.svg "$src/docs/screens/invoice_print.png"
