#!/usr/bin/env python3
"""Each operation on a 3840 x 2160 picture through the Python package (its
methods made from the step registry, run through the step interface)
against the same work from C (python_vs_c_timer.c: the same library calls
and the same fourth-byte carry over as many threads), both on the same
images in one process, single runs taken in turn, at the default thread
count and at one thread: the ratio is the median of each round's Python run
over its C run, the times are medians; from_array and to_array against a
plain malloc + memcpy of the pixels.

The C work is timed two ways: as one ctypes call timed in Python, exactly
as each method call is timed (the bare C call through ctypes, against which
the ratio is taken), and inside C with no foreign call (the "in C" column:
what the interpreter's own time around any call adds shows as the
difference of the two).

    cmake -S . -B build/bench-py -DCMAKE_BUILD_TYPE=Release -DPIXVANE_BUILD_TESTS=OFF
    cmake --build build/bench-py -j 6
    /usr/bin/python3 bench/python_vs_c.py --build build/bench-py --threads 0
    taskset -c 3 /usr/bin/python3 bench/python_vs_c.py --build build/bench-py --threads 1

The default thread count is measured unpinned (pinned to one core, its
workers would share that core), one thread pinned.

Prints a Markdown table; exits 1 when some operation through Python takes
more than --limit (default 1.1) times the C call through ctypes at either
thread count.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import pixvane  # noqa: E402
from pixvane import Image  # noqa: E402

SHARPEN = [[0, -1, 0], [-1, 5, -1], [0, -1, 0]]

# name: the Python call; the C timer makes the same calls under the same name.
OPERATIONS = {
    "light": lambda im, ov: im.light(20, 15),
    "gamma": lambda im, ov: im.gamma(2.2),
    "colorize": lambda im, ov: im.colorize(120, 150),
    "gray": lambda im, ov: im.gray(),
    "equalize": lambda im, ov: im.equalize(),
    "normalize": lambda im, ov: im.normalize(),
    "stretch": lambda im, ov: im.stretch(),
    "stretch_channels": lambda im, ov: im.stretch("channels"),
    "redeye": lambda im, ov: im.redeye((100, 100), (400, 300)),
    "filter": lambda im, ov: im.filter(SHARPEN),
    "blur": lambda im, ov: im.blur(1),
    "sharpen": lambda im, ov: im.sharpen(2),
    "emboss": lambda im, ov: im.emboss(1),
    "mosaic": lambda im, ov: im.mosaic(8),
    "wind": lambda im, ov: im.wind(10),
    "crop": lambda im, ov: im.crop((1920, 1080), at=(100, 100)),
    "flip": lambda im, ov: im.flip(),
    "mirror": lambda im, ov: im.flip("mirror"),
    "rotate": lambda im, ov: im.rotate(90),
    "resize": lambda im, ov: im.resize((1920, 1080), filter="bilinear"),
    "resize_lanczos3": lambda im, ov: im.resize((1920, 1080)),
    "resize_fit": lambda im, ov: im.resize("1000x1000", mode="fit"),
    "resize_nearest": lambda im, ov: im.resize((1920, 1080), mode="nearest"),
    "paste": lambda im, ov: im.paste(ov, (100, 100)),
    "colorkey": lambda im, ov: im.colorkey(ov, "#ff00ff", (100, 100)),
    "blend": lambda im, ov: im.blend(ov, (100, 100)),
    "save_bmp": lambda im, ov: im.save_bmp("python_vs_c.bmp"),
    "to_array": lambda im, ov: im.to_array(),
    "from_array": None,  # set up in main: needs the picture's array
}


def picture(width: int, height: int, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    a = np.empty((height, width, 4), dtype=np.uint8)
    a[..., 0] = (x * 255 // (width - 1)).astype(np.uint8)
    a[..., 1] = (y * 255 // (height - 1)).astype(np.uint8)
    a[..., 2] = rng.integers(0, 256, (height, width), dtype=np.uint8)
    a[..., 3] = rng.integers(128, 256, (height, width), dtype=np.uint8)
    return a


def time_once(run) -> float:
    """One run's time in milliseconds, after a run to warm up: the same
    harness for both sides."""
    run()
    t = time.perf_counter()
    run()
    return (time.perf_counter() - t) * 1e3


def python_run(call, im, ov):
    def run() -> None:
        out = call(im, ov)
        if isinstance(out, Image):
            out.close()

    return run


def c_run(timer, name: str, im, ov):
    op, run_operation, image, overlay = name.encode(), timer.RunOperation, im.handle, ov.handle

    def run() -> None:
        if not run_operation(op, image, overlay):
            raise SystemExit(f"{name}: the C side failed")

    return run


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "native"), help="CMake build folder")
    parser.add_argument("--rounds", type=int, default=21, help="runs of each side (at least 9)")
    parser.add_argument("--threads", type=int, nargs="*", default=[0, 1],
                        help="thread counts to measure at (0: the default, one per core)")
    parser.add_argument("--limit", type=float, default=1.1)
    parser.add_argument("only", nargs="*", help="operations to time (default: all)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    pixvane.load_library(build / "lib")
    work = Path(tempfile.mkdtemp(prefix="pixvane-bench-"))
    os.chdir(work)
    try:
        timer_path = work / "libtimer.so"
        compiler = shutil.which("cc") or shutil.which("gcc")
        subprocess.run([compiler, "-O3", "-shared", "-fPIC", "-pthread", "-o", str(timer_path),
                        str(HERE / "python_vs_c_timer.c"), f"-I{ROOT / 'include'}", f"-L{build / 'lib'}",
                        "-lPixvaneDll", f"-Wl,-rpath,{build / 'lib'}"],
                       check=True)
        timer = ctypes.CDLL(str(timer_path))
        timer.TimeOperation.restype = ctypes.c_double
        timer.TimeOperation.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
        timer.RunOperation.restype = ctypes.c_int
        timer.RunOperation.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p]
        array = picture(3840, 2160, 1)
        overlay = picture(1920, 1080, 2)
        overlay[..., :3][overlay[..., 2] < 40] = (255, 0, 255)
        im, ov = Image.from_array(array), Image.from_array(overlay)
        OPERATIONS["from_array"] = lambda _im, _ov: Image.from_array(array)
        names = args.only or list(OPERATIONS)
        rows, worst = [], 0.0
        before = pixvane.set_thread_count(0)
        for threads in args.threads:
            pixvane.set_thread_count(threads)
            shown = "default" if threads == 0 else str(threads)
            for name in names:
                # One C run in C, one through ctypes, then one Python run,
                # each after a warm-up run, again and again: all three meet
                # the same moments of a shared machine, and the medians
                # compare.
                in_c_ms, c_ms, py_ms = [], [], []
                c, py = c_run(timer, name, im, ov), python_run(OPERATIONS[name], im, ov)
                for _ in range(max(9, args.rounds)):
                    in_c_ms.append(timer.TimeOperation(name.encode(), 1, im.handle, ov.handle))
                    if in_c_ms[-1] < 0:
                        raise SystemExit(f"{name}: the C side failed")
                    c_ms.append(time_once(c))
                    py_ms.append(time_once(py))
                in_c, c_med, py_med = (statistics.median(t) for t in (in_c_ms, c_ms, py_ms))
                # Each round's Python run against its own C run, just before
                # it: a slow stretch of a shared machine (seen to last
                # seconds, at 2-5 times the time) then moves both of a pair,
                # where it moves one median more than the other.
                ratio = statistics.median(p / c for p, c in zip(py_ms, c_ms))
                if name not in ("to_array", "from_array"):
                    worst = max(worst, ratio)
                rows.append((name, shown, in_c, c_med, py_med, ratio))
                print(f"{name:18} threads {shown:7} in C {in_c:8.2f} ms   C {c_med:8.2f} ms   Python {py_med:8.2f} ms"
                      f"   {ratio:5.2f}", file=sys.stderr)
        pixvane.set_thread_count(before)
        print("| Operation (3840 x 2160) | threads | in C ms | C ms | Python ms | Python / C |")
        print("|---|---|---|---|---|---|")
        for name, shown, in_c, c_med, py_med, ratio in rows:
            label = f"{name} (C: malloc + memcpy)" if name in ("to_array", "from_array") else name
            print(f"| {label} | {shown} | {in_c:.2f} | {c_med:.2f} | {py_med:.2f} | {ratio:.2f} |")
        print(f"\nworst operation: {worst:.2f} x C (limit {args.limit})")
        im.close()
        ov.close()
        return 0 if worst <= args.limit else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
