#!/usr/bin/env bash
# Builds the library and the pixvane program, then runs every operation on
# the program's built-in test picture: the results and a contact sheet
# (index.html) go to ./demo-output, or to the folder given.
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-demo-output}
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target pixvane
status=0
build/native/bin/pixvane gallery "$out" || status=$?
echo "open $(cd "$out" && pwd)/index.html"
exit "$status"
