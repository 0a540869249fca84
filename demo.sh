#!/usr/bin/env bash
# Builds the library and the pixvane program, then runs every operation on
# the program's built-in test picture: the results and a contact sheet
# (index.html) go to ./demo-output, or to the folder given. The tests are not
# built here, so GoogleTest is not needed (./test.sh builds them).
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-demo-output}
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo -j "$(nproc 2>/dev/null || echo 2)" --target pixvane
status=0
build/demo/bin/pixvane gallery "$out" || status=$?
echo "open $(cd "$out" && pwd)/index.html"
exit "$status"
