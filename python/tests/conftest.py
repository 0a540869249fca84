"""Shared fixtures. PIXVANE_BUILD names a CMake build folder: its library is
loaded and its `pixvane` command is the reference. Without it the installed
package is tested with whatever library it finds."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pixvane

BUILD = os.environ.get("PIXVANE_BUILD")
if BUILD:
    pixvane.load_library(Path(BUILD) / "lib")


def command_path() -> Path:
    if not BUILD:
        pytest.skip("PIXVANE_BUILD is not set: no reference command")
    path = Path(BUILD) / "bin" / "pixvane"
    if not path.exists():
        pytest.skip(f"no command at {path}")
    return path


@pytest.fixture(scope="session")
def command():
    """Runs the pixvane command; returns (exit status, stderr)."""
    path = command_path()

    def run(*words: str) -> tuple[int, str]:
        done = subprocess.run([str(path), *map(str, words)], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stderr

    return run


def picture(width: int = 37, height: int = 23, seed: int = 7) -> np.ndarray:
    """An RGBA picture whose every row and column differs: gradients, noise,
    a red patch for the red-eye step, and partly transparent pixels. Odd
    sizes show row-order, stride and block-edge faults."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    a = np.empty((height, width, 4), dtype=np.uint8)
    a[..., 0] = (x * 255 // max(1, width - 1)).astype(np.uint8)
    a[..., 1] = (y * 255 // max(1, height - 1)).astype(np.uint8)
    a[..., 2] = rng.integers(0, 256, (height, width), dtype=np.uint8)
    a[..., 3] = 255
    a[2:9, 3:12, :3] = (230, 30, 40)
    rows = min(5, height)
    a[height - rows :, : width // 3, 3] = rng.integers(0, 256, (rows, width // 3), dtype=np.uint8)
    return a


@pytest.fixture
def rgba() -> np.ndarray:
    return picture()
