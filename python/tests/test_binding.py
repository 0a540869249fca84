"""The binding's declarations against the DLL's export lists: every one of
the 34 functions bound, under its exported name, and with the argument
bytes the 32-bit stdcall names carry (a wrong count there breaks the stack
on 32-bit Windows, where nothing else would show it)."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

from pixvane import _lib

SRC = Path(__file__).resolve().parents[2] / "src"


def exports(name: str) -> dict:
    path = SRC / name
    if not path.exists():
        pytest.skip("needs the source tree")
    found = {}
    for line in path.read_text().splitlines():
        m = re.match(r"\s+(\w+)(?:@(\d+))?\s+@\d+\s*$", line)
        if m:
            found[m.group(1)] = int(m.group(2)) if m.group(2) else None
    return found


def test_every_export_is_bound():
    assert set(_lib._PROTOTYPES) == set(exports("PixvaneDll.def"))
    assert len(_lib._PROTOTYPES) == 34


def test_argument_bytes_match_the_stdcall_names():
    # On 32-bit Windows every argument here (pointer, 32-bit integer, float) is 4 bytes.
    declared = {name: 4 * len(args) for name, (_, args) in _lib._PROTOTYPES.items()}
    assert declared == exports("PixvaneDll-x86.def")
