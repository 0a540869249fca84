#!/usr/bin/env bash
# Builds the library and its programs, then runs the main job on the
# built-in test picture, writing the results to ./demo-output.
set -euo pipefail
cd "$(dirname "$0")"
out=${1:-demo-output}
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target pixvane-demo
mkdir -p "$out"
build/native/bin/pixvane-demo "$out"
