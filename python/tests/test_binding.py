"""The binding's declarations against the library's export list: every
exported function bound, under its exported name, and with the argument
bytes a 32-bit stdcall caller pushes (a wrong count there breaks the stack
on 32-bit Windows, where nothing else would show it). The declarations are
made from include/pixvane.h; the checked-in module must be what the header
gives."""

from __future__ import annotations

from pathlib import Path

import pytest

from pixvane import _exportgen

SOURCE = Path(__file__).resolve().parents[2]
EXPORTS = SOURCE / "src" / "exports.list"
HEADER = SOURCE / "include" / "pixvane.h"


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


@pytest.fixture(scope="module")
def header() -> str:
    if not HEADER.exists():
        pytest.skip("needs the source tree")
    return HEADER.read_text(encoding="utf-8")


@pytest.fixture(scope="module")
def declared(header) -> dict:
    return {p.name: p.args for p in _exportgen.prototypes(header)}


def test_every_export_is_bound(exports, declared):
    assert set(declared) == set(exports)


def test_argument_bytes_match_the_stdcall_names(exports, declared):
    # On 32-bit Windows every argument here (pointer, 32-bit integer, float) is 4 bytes.
    assert {name: 4 * len(args) for name, args in declared.items()} == exports


def test_the_checked_in_prototypes_are_the_headers(header):
    # python3 pixvane/_exportgen.py (the python-stub target) writes them again.
    assert Path(_exportgen.PATH).read_text(encoding="utf-8") == _exportgen.module_text(header)


@pytest.mark.parametrize("declaration, named", [
    ("PIXVANE_EXPORT DIBHandle PIXVANE_API Tint(DIBHandle image, double amount);", "Tint's argument 2"),
    ("PIXVANE_EXPORT int64_t PIXVANE_API Count(DIBHandle image);", "Count's result"),
    ("PIXVANE_EXPORT int32_t PIXVANE_API Measure(const BITMAP *bitmap);", "Measure's argument 1"),
])
def test_a_c_type_without_a_ctypes_type_stops_the_generator(declaration, named):
    # Binding it as some other type would break the stack or the values of every call.
    with pytest.raises(_exportgen.HeaderError, match=named):
        _exportgen.prototypes(declaration)
