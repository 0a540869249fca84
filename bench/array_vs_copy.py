#!/usr/bin/env python3
"""Image.from_array and to_array on a 3840 x 2160 RGBA picture against a
plain one-thread numpy copy of the same array (np.copyto into an array made
beforehand), at the library's default thread count and at one thread. The
calls take turns, round after round, so that all meet the same moments of a
shared machine; medians of the rounds.

    cmake --preset native && cmake --build --preset native -j 6
    /usr/bin/python3 bench/array_vs_copy.py --build build/native

Prints a Markdown table; exits 1 when a call takes more than --limit
(default 1.3) times the copy.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import pixvane  # noqa: E402
from pixvane import Image  # noqa: E402


def timed(call) -> float:
    start = time.perf_counter()
    result = call()
    elapsed = (time.perf_counter() - start) * 1000
    if isinstance(result, Image):
        result.close()
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "native"))
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--limit", type=float, default=1.3)
    args = parser.parse_args()
    if args.rounds < 9:
        raise SystemExit("--rounds must be at least 9")
    pixvane.load_library(Path(args.build).resolve() / "lib")
    rng = np.random.default_rng(1)
    rgba = rng.integers(0, 256, (2160, 3840, 4), dtype=np.uint8)
    target = np.empty_like(rgba)
    im = Image.from_array(rgba)
    calls = {
        "np.copyto (one thread)": lambda: np.copyto(target, rgba),
        "from_array(RGBA)": lambda: Image.from_array(rgba),
        "to_array('RGBA')": lambda: im.to_array("RGBA"),
        "to_array()": lambda: im.to_array(),
    }
    rows, worst = [], 0.0
    setting = pixvane.set_thread_count(0)
    try:
        for threads in (0, 1):
            pixvane.set_thread_count(threads)
            label = f"default ({pixvane.thread_count()})" if threads == 0 else "1"
            ms = {name: [] for name in calls}
            for call in calls.values():  # warm-up: pages, caches, workers
                timed(call)
            for _ in range(args.rounds):
                for name, call in calls.items():
                    ms[name].append(timed(call))
            copy = statistics.median(ms["np.copyto (one thread)"])
            for name in calls:
                median = statistics.median(ms[name])
                ratio = median / copy
                if not name.startswith("np."):
                    worst = max(worst, ratio)
                rows.append((label, name, median, ratio))
                print(f"{label:12} {name:24} {median:7.2f} ms  {ratio:5.2f} x copy", file=sys.stderr)
    finally:
        pixvane.set_thread_count(setting)
        im.close()
    print("| Threads | Call (3840 x 2160 RGBA) | ms (median) | / np.copyto |")
    print("|---|---|---|---|")
    for label, name, median, ratio in rows:
        print(f"| {label} | {name} | {median:.2f} | {ratio:.2f} |")
    print(f"\nworst: {worst:.2f} x the copy (limit {args.limit})")
    return 0 if worst <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
