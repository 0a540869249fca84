"""Refuses to build a package without its native libraries: those are built
by the checkout's root (its pyproject.toml and setup.py), from this folder's
parent."""

import os
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.exit(f"pixvane is installed from the checkout's root, which also builds its native libraries: "
         f"pip install --no-build-isolation {root}")
