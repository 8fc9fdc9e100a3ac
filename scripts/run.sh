#!/usr/bin/env bash
# Builds the program (optimised, no sanitizers) and starts it in the current directory.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DTOLVECA_TESTS=OFF -DTOLVECA_TEST_SEAMS=OFF >/dev/null
# Everything the install takes (the programs, and the manual pages where scdoc is installed), so
# that cmake --install build works after it.
cmake --build "$src/build" -j "$jobs" >&2
exec "$src/build/tolveca" "$@"
