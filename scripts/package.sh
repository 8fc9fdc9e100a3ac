#!/usr/bin/env bash
# Builds the Debian package: an optimised build with Debian's hardening flags in BUILD-DIR (default
# build-package), then cpack -G DEB from the same install rules as cmake --install. Prints the path
# of the .deb on the last line. Needs dpkg-dev (dpkg-shlibdeps) and scdoc for the manual pages.
#
#   bash scripts/package.sh [BUILD-DIR] [JOBS]
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$src/build-package}"
jobs="${2:-$(nproc 2>/dev/null || echo 2)}"
cd "$src"  # Debian's flags map the current directory's paths: the same flags from anywhere
flags=()
if command -v dpkg-buildflags >/dev/null; then
  flags=("-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
         "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now")
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVECA_TESTS=OFF -DTOLVECA_SANITIZE=OFF "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs" >&2
(cd "$build" && rm -f ./*.deb && cpack -G DEB >&2)
ls "$build"/*.deb
