#!/usr/bin/env python3
"""Two builds of Pixvane side by side: runs each build's pixvane_vs_opencv
in turn, RUNS times (each run itself the median of its rounds), and prints,
per operation, the median of Pixvane's milliseconds in each build, their
ratio, and the run-to-run spread of the first build (largest over smallest
of its runs) to judge the ratio by.

    python3 bench/compare_builds.py BEFORE_BUILD AFTER_BUILD [--runs 5] [--threads 0]

A build is a folder with bin/pixvane_vs_opencv (configure with
-DPIXVANE_BUILD_BENCH=ON and OpenCV installed).
"""

import argparse
import os
import re
import statistics
import subprocess
import sys

ROW = re.compile(r"^(\S+?)/iterations:1\s.*\bpixvane_ms=([0-9.eE+-]+)")


def one_run(build: str, threads: int) -> dict:
    program = os.path.join(build, "bin", "pixvane_vs_opencv")
    out = subprocess.run([program, f"--threads={threads}"], check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        m = ROW.match(line)
        if m:
            rows[m.group(1)] = float(m.group(2))
    return rows


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()
    times = {args.before: [], args.after: []}
    for _ in range(args.runs):
        for build in (args.before, args.after):
            times[build].append(one_run(build, args.threads))
    names = [n for n in times[args.before][0] if all(n in r for runs in times.values() for r in runs)]
    print(f"| Operation | before ms | after ms | after/before | spread of before |")
    print("|---|---|---|---|---|")
    for name in names:
        before = [r[name] for r in times[args.before]]
        after = [r[name] for r in times[args.after]]
        b, a = statistics.median(before), statistics.median(after)
        print(f"| {name} | {b:.2f} | {a:.2f} | {a / b:.2f} | {max(before) / min(before):.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
