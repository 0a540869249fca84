"""`pip install .`: the pixvane package with its native libraries.

The libraries are built from this checkout by CMake (tests off, the sources
every other build uses) and taken from CMake's own install of the package,
so the wheel carries exactly what `cmake --install BUILD --component python`
puts beside the package. They are loaded through ctypes, not imported as
extension modules: one wheel serves every Python 3 on the platform, tagged
py3-none-<platform> because it holds that platform's machine code.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel  # setuptools 70.1 and later
except ImportError:
    from wheel.bdist_wheel import bdist_wheel  # Debian bookworm: python3-wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
# Kept between installs, so a second `pip install .` rebuilds only what changed.
NATIVE_BUILD = os.path.join(ROOT, "build", "python-wheel")
# What `pip install .` needs besides pip itself, by Debian package.
NEEDS = "cmake make g++ pkg-config libpng-dev libjpeg-dev libwebp-dev libtiff-dev libgif-dev"


def cmake_version() -> str:
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Pixvane\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project(Pixvane VERSION ...)")
    return found[1]


def run(*command: str) -> None:
    print("+", " ".join(command), flush=True)
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError:
        raise SystemExit(f"{command[0]} is not installed; building pixvane needs: {NEEDS}") from None
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"building pixvane's native libraries failed ({command[0]} exit status {e.returncode}); "
                         f"it needs: {NEEDS}") from None


def build_native_libraries(stage: str) -> list[str]:
    """Builds the libraries and installs the package's component into `stage`;
    returns the paths of the files there that are not Python sources."""
    run("cmake", "-S", ROOT, "-B", NATIVE_BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
        "-DPIXVANE_BUILD_TESTS=OFF", "-DPIXVANE_BUILD_TOOLS=ON",
        f"-DPIXVANE_PYTHON={sys.executable}", "-DPIXVANE_PYTHON_SITE=site")
    # CMAKE_BUILD_PARALLEL_LEVEL, where set, chooses the job count instead.
    parallel = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["--parallel", str(os.cpu_count() or 2)]
    run("cmake", "--build", NATIVE_BUILD, *parallel, "--target", "PixvaneDll", "PixvaneSteps", "PixvaneFiles")
    run("cmake", "--install", NATIVE_BUILD, "--component", "python", "--prefix", stage)
    package = os.path.join(stage, "site", "pixvane")
    found = [os.path.join(package, n) for n in sorted(os.listdir(package))
             if not n.endswith((".py", ".pyi")) and n != "py.typed" and os.path.isfile(os.path.join(package, n))]
    if not any(os.path.basename(p).startswith("libPixvaneDll") for p in found):
        raise SystemExit(f"CMake's install of the python component left no libPixvaneDll in {package}")
    # The component installs the libraries as files, which `cmake --install
    # --strip` leaves alone: the debugging information (nine tenths of the
    # bytes) is dropped here; the code stays the tested build's.
    strip = cached(NATIVE_BUILD, "CMAKE_STRIP")
    if strip:
        run(strip, "--strip-unneeded", *found)
    return found


def cached(build: str, name: str) -> str:
    """A value from the CMake cache of `build`, "" when it has none."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            found = re.match(rf"{name}:\w+=(.*)", line)
            if found:
                return found[1]
    return ""


class BuildPyWithLibraries(build_py):
    """The package's Python files, then its native libraries beside them."""

    def run(self) -> None:
        super().run()
        target = os.path.join(self.build_lib, "pixvane")
        with tempfile.TemporaryDirectory(prefix="pixvane-wheel-") as stage:
            for path in build_native_libraries(stage):
                self.copy_file(path, os.path.join(target, os.path.basename(path)), preserve_mode=True)


class PlatformWheel(bdist_wheel):
    """A wheel for this platform (the libraries are machine code) that any
    Python 3 there may install (they are not extension modules)."""

    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self) -> tuple[str, str, str]:
        return ("py3", "none", super().get_tag()[2])


setup(version=cmake_version(), cmdclass={"build_py": BuildPyWithLibraries, "bdist_wheel": PlatformWheel})
