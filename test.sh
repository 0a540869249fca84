#!/usr/bin/env bash
# Builds and runs every test: natively, under AddressSanitizer and
# UndefinedBehaviorSanitizer, the thread tests under ThreadSanitizer, the
# fuzz targets for a bounded time, as 64-bit and 32-bit Windows programs
# under Wine, and as Linux programs for 64-bit ARM under qemu-user; then
# installs the library and builds a consumer project against it (find_package,
# pkg-config, the Windows release archives under Wine), and
# tests the Python package over a native build, installed and in place.
# Name stages to run only those: ./test.sh native win32
set -euo pipefail
cd "$(dirname "$0")"

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native sanitize tsan fuzz win64 win32 aarch64 package python)
jobs=$(nproc 2>/dev/null || echo 2)
failed=()
skipped=()

# What each stage uses, as Debian packages (.ci/run installs them all, the
# README names them): "package", or "package=command" where a command shows
# it is there, or "package=py:module" for a module of the Python the python
# stage uses. Without dpkg only the commands and modules are checked.
build_needs="cmake=cmake make=make g++=g++ pkg-config=pkg-config libpng-dev libjpeg-dev libwebp-dev libtiff-dev libgif-dev"
win64_needs="g++-mingw-w64-x86-64=x86_64-w64-mingw32-g++-posix wine=wine wine64"
win32_needs="g++-mingw-w64-i686=i686-w64-mingw32-g++-posix wine=wine wine32:i386"
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || echo python3)
stage_needs() {
    case $1 in
    native | sanitize) echo "$build_needs libgtest-dev imagemagick=convert imagemagick=identify libimage-exiftool-perl=exiftool" ;;
    tsan) echo "$build_needs clang=clang++ libclang-rt-14-dev libgtest-dev" ;;
    fuzz) echo "$build_needs clang=clang++ libclang-rt-14-dev" ;;
    win64) echo "cmake=cmake make=make libgtest-dev $win64_needs" ;;
    win32) echo "cmake=cmake make=make libgtest-dev $win32_needs" ;;
    # The cross compiler, the emulator and the arm64 -dev packages (multiarch)
    # the aarch64 preset builds against; its googletest is built from source.
    aarch64) echo "cmake=cmake make=make libgtest-dev g++-aarch64-linux-gnu=aarch64-linux-gnu-g++" \
        "qemu-user=qemu-aarch64 libpng-dev:arm64 libjpeg-dev:arm64 libtiff-dev:arm64 libgif-dev:arm64" \
        "libwebp-dev:arm64 zlib1g-dev:arm64" ;;
    package) echo "cmake=cmake make=make g++=g++ gcc=cc pkg-config=pkg-config" ;;
    package-windows) echo "$win64_needs $win32_needs" ;;
    python) echo "$build_needs python3=$python python3-numpy=py:numpy python3-pil=py:PIL python3-pytest=py:pytest" \
        "python3-dask=py:dask python3-distributed=py:distributed python3-venv python3-pip=py:pip" \
        "python3-setuptools=py:setuptools python3-wheel=py:wheel" ;;
    esac
}

# Prints "missing: <packages>" and fails when something `stage` uses is not there.
check_needs() {
    local item package test missing=""
    for item in $(stage_needs "$1"); do
        package=${item%%=*} test=${item#*=}
        case "$missing " in *" $package "*) continue ;; esac
        if [ "$item" = "$package" ]; then
            if command -v dpkg-query >/dev/null &&
                ! dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed; then
                missing+=" $package"
            fi
        elif [ "${test#py:}" != "$test" ]; then
            "$python" -c "import ${test#py:}" >/dev/null 2>&1 || missing+=" $package"
        else
            command -v "$test" >/dev/null || missing+=" $package"
        fi
    done
    if [ -n "$missing" ]; then
        echo "missing:$missing"
        return 1
    fi
}

run_stage() {
    local stage=$1
    echo "=== $stage: configure and build"
    # Called as `run_stage x || ...`, where errexit is off: every step checks.
    # Tests on whatever an earlier configure of the folder chose (the README's
    # install turns them off in build/native).
    cmake --preset "$stage" -DPIXVANE_BUILD_TESTS=ON >/dev/null || return 1
    cmake --build --preset "$stage" -j "$jobs" || return 1
    echo "=== $stage: test"
    ctest --preset "$stage" -j "$jobs" || return 1
}

# The Python package: its tests over a native build of the library, the
# command and the file library (Debian's python3, as .ci/run installs it),
# then an install into a scratch prefix that must work on its own.
run_python_stage() {
    local build=build/python status=0
    echo "=== python: configure and build"
    # The native stage's build serves when there is one (it ran first).
    if [ -f build/native/CMakeCache.txt ]; then
        build=build/native
    else
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXVANE_BUILD_TESTS=OFF \
            -DPIXVANE_PYTHON="$python" >/dev/null || return 1
    fi
    cmake --build "$build" -j "$jobs" --target PixvaneDll PixvaneSteps PixvaneFiles pixvane || return 1
    echo "=== python: test"
    # Exit status 5 means pytest found no tests: a failure here.
    (cd python && PIXVANE_BUILD="$OLDPWD/$build" "$python" -m pytest -q) || status=$?
    [ "$status" -eq 0 ] || { echo "=== python: pytest exit status $status" >&2; return 1; }
    echo "=== python: install"
    local prefix
    prefix=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-python.XXXXXX")
    cmake --install "$build" --component python --prefix "$prefix" >/dev/null || status=1
    local site
    site=$(grep '^PIXVANE_PYTHON_SITE:' "$build/CMakeCache.txt" | cut -d= -f2)
    (cd "$prefix" && env -u PIXVANE_BUILD -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$site" \
        "$python" "$OLDPWD/python/tests/installed_check.py" "$prefix/$site") || status=1
    rm -rf "$prefix"
    # As the README has users install it: pip from the checkout, offline, with
    # Debian's setuptools and wheel, into a venv that sees Debian's numpy.
    echo "=== python: pip install . into a scratch venv"
    local venv
    venv=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-venv.XXXXXX")
    (cd "$venv" && "$python" -m venv --system-site-packages env &&
        env -u PIXVANE_BUILD -u LD_LIBRARY_PATH -u PYTHONPATH CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
            env/bin/python -m pip install --quiet --no-index --no-cache-dir --no-build-isolation "$OLDPWD" &&
        site=$(env/bin/python -c 'import sysconfig; print(sysconfig.get_path("platlib"))') &&
        env -u PIXVANE_BUILD -u LD_LIBRARY_PATH -u PYTHONPATH \
            env/bin/python "$OLDPWD/python/tests/installed_check.py" "$site" --wheel) || status=1
    rm -rf "$venv"
    return "$status"
}

for stage in "${stages[@]}"; do
    # A stage that cannot run says what it misses: skipped here, failed in CI.
    if ! why=$(check_needs "$stage"); then
        if [ "${CI:-}" = true ]; then
            echo "=== $stage: cannot run in CI ($why)" >&2
            failed+=("$stage")
        else
            echo "=== $stage: SKIPPED ($why; Debian packages, .ci/run installs them)"
            skipped+=("$stage")
        fi
        continue
    fi
    case $stage in
    win64 | win32)
        # A fresh, quiet Wine prefix for every run keeps results repeatable.
        WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-wine.XXXXXX")
        export WINEPREFIX WINEDEBUG=-all
        wineboot -i >/dev/null 2>&1 || true
        run_stage "$stage" || failed+=("$stage")
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
        ;;
    native | sanitize)
        run_stage "$stage" || failed+=("$stage")
        ;;
    aarch64)
        # Every test program, and every run of the pixvane program by the
        # tests, goes through qemu-aarch64 as the toolchain file names it.
        run_stage "$stage" || failed+=("$stage")
        ;;
    tsan)
        echo "=== tsan: configure and build"
        # The pool's tests, a JPEG's and a PNG's rows handed from the
        # decoder's thread to the first step's, and a JPEG decoded in bands
        # by crews of threads, several decodes at once.
        if cmake --preset tsan >/dev/null &&
            cmake --build --preset tsan -j "$jobs" --target test_robustness test_core test_image_files; then
            echo "=== tsan: test"
            ctest --preset tsan -R '^(robustness|core)$' || failed+=("$stage")
            build/tsan/bin/test_image_files --gtest_filter='RowsRead.*:JpegBands.*' || failed+=("$stage")
        else
            failed+=("$stage")
        fi
        ;;
    fuzz)
        echo "=== fuzz: configure and build"
        if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; }; then
            failed+=("$stage")
            continue
        fi
        seconds=${PIXVANE_FUZZ_SECONDS:-90}
        for target in build/fuzz/bin/fuzz_*; do
            name=$(basename "$target")
            corpus=tests/fuzz/corpus/${name#fuzz_}
            work=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-fuzz.XXXXXX")
            echo "=== fuzz: $name for ${seconds}s"
            if ! (cd "$work" && "$OLDPWD/$target" -max_total_time="$seconds" -print_final_stats=1 \
                    -artifact_prefix="$work/" "$work" "$OLDPWD/$corpus" 2>&1 | tail -n 12); then
                failed+=("$stage")
            fi
            if ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
                echo "=== fuzz: $name found a failing input:" "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null
                failed+=("$stage")
            else
                rm -rf "$work"
            fi
        done
        ;;
    package)
        echo "=== package: install and consumer projects"
        if why=$(check_needs package-windows); then
            WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/pixvane-wine.XXXXXX")
            export WINEPREFIX WINEDEBUG=-all
            wineboot -i >/dev/null 2>&1 || true
            tests/consumer/run.sh --windows || failed+=("$stage")
            wineserver -k >/dev/null 2>&1 || true
            rm -rf "$WINEPREFIX"
        elif [ "${CI:-}" = true ]; then
            echo "=== package: cannot run in CI ($why)" >&2
            failed+=("$stage")
        else
            echo "=== package: Windows archives SKIPPED ($why)"
            skipped+=("package-windows")
            tests/consumer/run.sh || failed+=("$stage")
        fi
        ;;
    python)
        run_python_stage || failed+=("$stage")
        ;;
    *)
        echo "unknown stage: $stage (native, sanitize, tsan, fuzz, win64, win32, aarch64, package, python)" >&2
        exit 2
        ;;
    esac
done

echo
[ ${#skipped[@]} -eq 0 ] || echo "skipped: ${skipped[*]}"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED stages: ${failed[*]}"
    exit 1
fi
echo "all stages passed: ${stages[*]}"
