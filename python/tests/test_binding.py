"""The binding's declarations against the library's export list: every
exported function bound, under its exported name, and with the argument
bytes a 32-bit stdcall caller pushes (a wrong count there breaks the stack
on 32-bit Windows, where nothing else would show it)."""

from __future__ import annotations

from pathlib import Path


import pytest

from pixvane import _lib

EXPORTS = Path(__file__).resolve().parents[2] / "src" / "exports.list"


@pytest.fixture(scope="module")
def exports() -> dict:
    """name: argument bytes, from the "ordinal name bytes" lines."""
    if not EXPORTS.exists():
        pytest.skip("needs the source tree")
    found = {}
    for line in EXPORTS.read_text().splitlines():
        if line.strip() and not line.lstrip().startswith("#"):
            _, name, size = line.split()
            found[name] = int(size)
    return found


def test_every_export_is_bound(exports):
    assert set(_lib._PROTOTYPES) == set(exports)


def test_argument_bytes_match_the_stdcall_names(exports):
    # On 32-bit Windows every argument here (pointer, 32-bit integer, float) is 4 bytes.
    declared = {name: 4 * len(args) for name, (_, args) in _lib._PROTOTYPES.items()}
    assert declared == exports
