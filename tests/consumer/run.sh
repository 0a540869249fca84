#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the consumer against
# it as other projects would: through find_package, through pkg-config, and,
# for Windows, from the release archives, run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)

echo "--- install (Linux)"
# Configured for one prefix and installed into another, as packagers do: the
# installed files must name where they are, not where the build expected.
# The step and file libraries (components Steps and Files) come too where
# the codecs' -dev packages are there to build them.
tools=OFF
pkg-config --exists libpng libjpeg libtiff-4 libwebp 2>/dev/null && tools=ON
cmake -S "$top" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPIXVANE_BUILD_TESTS=OFF \
    -DPIXVANE_BUILD_TOOLS=$tools -DCMAKE_INSTALL_PREFIX="$work/configured" >/dev/null
# With the tests off nothing may look for GoogleTest: an install needs none.
if grep -qi gtest "$work/build/CMakeCache.txt"; then
    echo "FAILED: a configure with PIXVANE_BUILD_TESTS=OFF looked for GoogleTest:" >&2
    grep -i gtest "$work/build/CMakeCache.txt" >&2
    exit 1
fi
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
libdir=$(ls -d "$work/prefix"/lib*/ | head -n 1)
if grep -rq "$work/configured" "$work/prefix"; then
    echo "FAILED: installed files name the configured prefix:" >&2
    grep -rl "$work/configured" "$work/prefix" >&2
    exit 1
fi

echo "--- find_package"
cmake -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer"
if [ "$tools" = ON ]; then
    LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer_files"
fi

echo "--- pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --variable=prefix pixvane)" -ef "$work/prefix" ] || {
    echo "FAILED: pixvane.pc names $(pkg-config --variable=prefix pixvane), not the install prefix" >&2
    exit 1
}
cc -std=c11 -Wall -Werror -o "$work/consumer-pc" "$here/main.c" $(pkg-config --cflags --libs pixvane)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
if [ "$tools" = ON ]; then
    cc -std=c11 -Wall -Werror -o "$work/consumer-files-pc" "$here/files.c" $(pkg-config --cflags --libs pixvane-files)
    LD_LIBRARY_PATH="$libdir" "$work/consumer-files-pc"
    pkg-config --exists pixvane-steps || { echo "FAILED: no pixvane-steps.pc" >&2; exit 1; }
fi

if [ "${1:-}" = "--windows" ]; then
    for pair in "win64 x86_64-w64-mingw32 mingw-w64-x86_64" "win32 i686-w64-mingw32 mingw-w64-i686"; do
        set -- $pair
        echo "--- release archive ($1)"
        cmake -S "$top" -B "$work/$1" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$3.cmake" -DPIXVANE_BUILD_TESTS=OFF >/dev/null
        cmake --build "$work/$1" -j "$jobs" --target release-archive >/dev/null
        (cd "$work" && cmake -E tar xf "$work/$1"/PixvaneDll-*-"$1".zip)
        dist=$(ls -d "$work"/PixvaneDll-*-"$1")
        "$2-gcc" -std=c11 -Wall -Werror -o "$dist/bin/consumer.exe" "$here/main.c" \
            -I"$dist/include" -L"$dist/lib" -lPixvaneDll
        wine "$dist/bin/consumer.exe"
    done
fi
