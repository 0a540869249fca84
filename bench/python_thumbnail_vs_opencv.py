#!/usr/bin/env python3
"""A photograph from file to file in Python: 6000 x 4000 JPEG -> 1200 wide ->
sharpen -> JPEG quality 85, with pixvane.thumbnail against OpenCV's reduced
decode (IMREAD_REDUCED_COLOR_4, then INTER_AREA to 1200 wide and an unsharp
mask) and Pillow's draft(). Each recipe in turn, RUNS rounds; prints medians
in milliseconds and each against OpenCV's. Not a test.

    apt-get install python3-opencv imagemagick
    PYTHONPATH=python python3 bench/python_thumbnail_vs_opencv.py [--build build/native] [--photo P]

The input is made as bench/thumbnail_vs_vips.sh makes it: a real photograph
scaled up with ImageMagick, with some noise, at quality 90.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build/native", help="CMake build folder whose lib/ holds the libraries")
    parser.add_argument("--photo", default="/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    import cv2
    import numpy as np  # noqa: F401 - OpenCV's arrays
    import pixvane
    from PIL import Image as PILImage, ImageFilter

    pixvane.load_library(os.path.join(args.build, "lib"))
    work = tempfile.mkdtemp(prefix="thumbnail-py-")
    src = os.path.join(work, "6000.jpg")
    subprocess.run(["convert", args.photo, "-resize", "6000x4000!", "-attenuate", "0.4", "+noise", "Gaussian",
                    "-quality", "90", src], check=True)

    def with_pixvane(out: str) -> None:
        with pixvane.thumbnail(src, "1200x") as im, im.sharpen(1) as s:
            s.save(out, quality=85, overwrite=True)

    def with_opencv(out: str) -> None:
        a = cv2.imread(src, cv2.IMREAD_REDUCED_COLOR_4)
        h = round(a.shape[0] * 1200 / a.shape[1])
        a = cv2.resize(a, (1200, h), interpolation=cv2.INTER_AREA)
        blurred = cv2.GaussianBlur(a, (0, 0), 1)
        a = cv2.addWeighted(a, 2.0, blurred, -1.0, 0)
        cv2.imwrite(out, a, [cv2.IMWRITE_JPEG_QUALITY, 85])

    def with_pillow(out: str) -> None:
        with PILImage.open(src) as im:
            im.draft("RGB", (1200, 800))
            im = im.resize((1200, round(im.height * 1200 / im.width)), PILImage.LANCZOS)
            im.filter(ImageFilter.UnsharpMask(1)).save(out, quality=85)

    recipes = {"pixvane": with_pixvane, "opencv": with_opencv, "pillow": with_pillow}
    times = {name: [] for name in recipes}
    for name, run in recipes.items():  # once each, untimed: caches and pools
        run(os.path.join(work, name + ".jpg"))
    for _ in range(args.runs):
        for name, run in recipes.items():
            start = time.perf_counter()
            run(os.path.join(work, name + ".jpg"))
            times[name].append((time.perf_counter() - start) * 1000)
    base = statistics.median(times["opencv"])
    print("| recipe | median ms | against OpenCV |")
    print("|---|---|---|")
    for name, t in times.items():
        m = statistics.median(t)
        print(f"| {name} | {m:.0f} | {m / base:.2f} |")
    for name in recipes:
        os.remove(os.path.join(work, name + ".jpg"))
    os.remove(src)
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
