#!/usr/bin/python3
"""Pillow's resize on the pictures bench/opencv/compare_resize.cpp uses.

Times Image.resize with the filters ResampleDIBFiltered offers (box,
triangle = BILINEAR, Catmull-Rom = BICUBIC, Lanczos 3 = LANCZOS) on RGBA, and
Lanczos with transparency handled as ResampleDIBFiltered does it
(premultiplied: RGBA -> RGBa -> resize -> RGBA). Pillow resizes on one
thread. Prints a Markdown table of medians in ms.

    /usr/bin/python3 bench/pillow_resize.py [rounds]    (taskset -c N for one core)
"""
import statistics
import sys
import time

import numpy as np
from PIL import Image


def picture(w, h):
    """The picture rule of compare_resize.cpp, as RGBA with alpha = 255 - fourth byte."""
    x = np.arange(w, dtype=np.uint64)[None, :]
    y = np.arange(h, dtype=np.uint64)[:, None]
    m = np.uint64(0xFFFFFFFF)
    n = (((x * np.uint64(2654435761)) & m) ^ ((y * np.uint64(40503)) & m) ^ np.uint64(0x9E3779B9)) & m
    b = (x * 255 // w + (n & np.uint64(15))) & np.uint64(0xFF)
    g = (y * 255 // h + ((n >> np.uint64(8)) & np.uint64(15))) & np.uint64(0xFF)
    r = (x ^ y) & np.uint64(0xFF)
    dx = x.astype(np.int64) - w // 2
    dy = y.astype(np.int64) - h // 2
    rad = h // 2
    d2 = dx * dx + dy * dy
    fourth = np.where(d2 < rad * rad, 0, np.minimum(255, (d2 - rad * rad) // (w * 8)))
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    rgba[..., 0] = r
    rgba[..., 1] = g
    rgba[..., 2] = b
    rgba[..., 3] = 255 - fourth
    return Image.fromarray(rgba, "RGBA")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    cases = [(4928, 3279, 852, 567), (3840, 2160, 1920, 1080), (3840, 2160, 7680, 4320)]
    filters = [("BOX", Image.Resampling.BOX), ("BILINEAR", Image.Resampling.BILINEAR),
               ("BICUBIC", Image.Resampling.BICUBIC), ("LANCZOS", Image.Resampling.LANCZOS)]
    print("| Input -> result | " + " | ".join(f"Pillow {n}" for n, _ in filters) +
          " | Pillow LANCZOS premultiplied |")
    print("|---" * (len(filters) + 2) + "|")
    for w1, h1, w2, h2 in cases:
        im = picture(w1, h1)
        runs = [lambda f=f: im.resize((w2, h2), f) for _, f in filters]
        runs.append(lambda: im.convert("RGBa").resize((w2, h2), Image.Resampling.LANCZOS).convert("RGBA"))
        times = [[] for _ in runs]
        for _ in range(rounds):
            for i, run in enumerate(runs):
                t0 = time.perf_counter()
                run()
                times[i].append(time.perf_counter() - t0)
        cells = " | ".join(f"{statistics.median(t) * 1e3:.2f}" for t in times)
        print(f"| {w1} x {h1} -> {w2} x {h2} | {cells} |", flush=True)
    print(f"\nms, medians of {rounds} rounds; Pillow {Image.__version__}.")


if __name__ == "__main__":
    main()
