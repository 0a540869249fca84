"""The binding's declarations against the library's export list: every
exported function bound, under its exported name, and with the argument
bytes a 32-bit stdcall caller pushes (a wrong count there breaks the stack
on 32-bit Windows, where nothing else would show it). The declarations are
made from include/pixvane.h; the checked-in module must be what the header
gives."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

import pixvane
from pixvane import _exportgen
from pixvane._exports import PixvaneRowSource

from conftest import picture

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
    ("typedef double (PIXVANE_API *Source)(void *context);", "Source's result"),
    ("PIXVANE_EXPORT int32_t PIXVANE_API Feed(Other source);", "Feed's argument 1"),
])
def test_a_c_type_without_a_ctypes_type_stops_the_generator(declaration, named):
    # Binding it as some other type would break the stack or the values of every call.
    with pytest.raises(_exportgen.HeaderError, match=named):
        _exportgen.prototypes(declaration)


def test_a_function_type_argument_is_bound_as_its_ctypes_function_type():
    header = ("typedef const uint8_t *(PIXVANE_API *Source)(void *context, int32_t y);\n"
              "PIXVANE_EXPORT int32_t PIXVANE_API Feed(Source source, void *context);")
    assert _exportgen.prototypes(header) == [_exportgen.Prototype("Feed", "c_int32", ("Source", "c_void_p"))]
    assert _exportgen.function_types(header) == [_exportgen.Prototype("Source", "c_void_p", ("c_void_p", "c_int32"))]


def test_rows_handed_over_from_python_give_the_whole_pictures_bytes():
    # The generated function type through a real call: the rows of a picture
    # in memory handed over by a Python function, one at a time.
    lib = pixvane.library()
    with pixvane.Image.from_array(picture(37, 23)) as im:
        w, h = im.size
        bits = lib.PixvaneImagePixels(im.handle, None, None)
        asked = []

        def row(context, y):  # y from the top; the image stores the bottom row first
            asked.append(y)
            return bits + (h - 1 - y) * w * 4

        source = PixvaneRowSource(row)
        made = lib.ResampleRowsFiltered(w, h, source, None, 11, 7, 4, 3)
        whole = lib.ResampleDIBFiltered(im.handle, 11, 7, 4, 3)
        with pixvane.Image.from_handle(made) as a, pixvane.Image.from_handle(whole) as b:
            assert np.array_equal(a.to_array(), b.to_array())
    assert asked == sorted(set(asked)) and asked
    assert lib.ResampleRowsPossible(w, h, 11, 7, 4) == 1
