"""The functions the command has no step for, against the same calls made
from C (reference.c, built here against the library under test)."""

from __future__ import annotations

import ctypes
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pixvane
from pixvane import Bitmap, Image

from conftest import BUILD, picture

HERE = Path(__file__).resolve().parent
INCLUDE = HERE.parent.parent / "include"


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not BUILD or not compiler or not INCLUDE.exists():
        pytest.skip("needs PIXVANE_BUILD, a C compiler and the source tree")
    lib = Path(BUILD) / "lib"
    exe = tmp_path_factory.mktemp("reference") / "reference"
    subprocess.run([compiler, "-O1", "-o", str(exe), str(HERE / "reference.c"), f"-I{INCLUDE}", f"-L{lib}",
                    "-lPixvaneDll", f"-Wl,-rpath,{lib}"], check=True)

    def run(*args: object, stdin: str = "") -> str:
        done = subprocess.run([str(exe), *map(str, args)], input=stdin, capture_output=True, text=True, check=True)
        return done.stdout

    return run


def block_bytes(handle: int) -> bytes:
    lib = pixvane.library()
    return ctypes.string_at(lib.GlobalLock(handle), lib.GlobalSize(handle))


def test_hsl_conversions(tmp_path, reference):
    reference("hsl", tmp_path / "hsl")
    c = np.fromfile(tmp_path / "hsl", dtype=np.uint32).reshape(2, -1)
    words = np.arange(c.shape[1], dtype=np.uint32) * 61
    lib = pixvane.library()
    assert [lib.RGBtoHSL(int(w)) for w in words] == c[0].tolist()
    assert [lib.HSLtoRGB(int(w)) for w in words] == c[1].tolist()
    for w in words[::997]:  # the tuple forms pack and unpack the same words
        r, g, b = int(w) >> 16 & 255, int(w) >> 8 & 255, int(w) & 255
        assert pixvane.rgb_to_hsl((r, g, b)) == tuple(int(c[0][w // 61]) >> s & 255 for s in (16, 8, 0))
        assert pixvane.hsl_to_rgb((r, g, b)) == tuple(int(c[1][w // 61]) >> s & 255 for s in (16, 8, 0))


@pytest.mark.parametrize("args, colour", [((7, 3), None), ((7, 3), "#102030"), ((1, 1), (255, 0, 1))])
def test_new_images(tmp_path, reference, args, colour):
    if colour is None:
        reference("alloc", *args, tmp_path / "c")
    else:
        word = pixvane._args.colorref(pixvane._args.rgb("colour", colour))
        reference("new", *args, word, tmp_path / "c")
    with Image.new(args, colour) as im:
        assert block_bytes(im.handle) == (tmp_path / "c").read_bytes()


def test_rect_in_rect(reference):
    rects = [
        ((1, 1, 3, 3), (0, 0, 4, 4)), ((0, 0, 4, 4), (0, 0, 4, 4)), ((1, 1, 1, 3), (0, 0, 4, 4)),
        ((-1, 0, 2, 2), (0, 0, 4, 4)), ((3, 3, 1, 1), (0, 0, 4, 4)), ((0, 0, 4, 5), (0, 0, 4, 4)),
        ((-2**31, 0, 2**31 - 1, 1), (-2**31, -1, 2**31 - 1, 2)),
    ]
    c = reference("rects", stdin="".join(" ".join(map(str, a + b)) + "\n" for a, b in rects)).split()
    assert [str(int(pixvane.rect_in_rect(a, b))) for a, b in rects] == c


@pytest.mark.parametrize("top_down", [False, True])
def test_gdi_bitmap_round_trip(tmp_path, reference, top_down):
    with Image.from_array(picture(9, 5)) as im:
        (tmp_path / "in").write_bytes(block_bytes(im.handle))
        reference("bitmap", tmp_path / "in", int(top_down), tmp_path / "c")
        with im.to_bitmap(top_down) as bm, Image.from_bitmap(bm) as back:
            assert block_bytes(back.handle) == (tmp_path / "c").read_bytes()


def test_save_bitmap_and_save_bmp(tmp_path, reference):
    lib = pixvane.library()
    with Image.from_array(picture(9, 5)) as im:
        (tmp_path / "in").write_bytes(block_bytes(im.handle))
        reference("section", tmp_path / "in", tmp_path / "c-section.bmp")
        # The same DIB section from Python, through the library's GDI.
        lib.dll.CreateDIBSection.restype = ctypes.c_void_p
        lib.dll.CreateDIBSection.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                             ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p, ctypes.c_uint32]
        info = bytearray(44)
        info[:40] = block_bytes(im.handle)[:40]
        bits = ctypes.c_void_p()
        info_buf = (ctypes.c_char * 44).from_buffer(info)
        section = lib.dll.CreateDIBSection(None, info_buf, 0, ctypes.byref(bits), None, 0)
        ctypes.memmove(bits, im.view().ctypes.data, 9 * 5 * 4)
        with Bitmap(section, own=True) as bm:
            bm.save(tmp_path / "py-section.bmp")
        # A bitmap whose bits GDI keeps to itself is saved through GDI too.
        for top_down in (0, 1):
            reference("device", tmp_path / "in", top_down, tmp_path / f"c-device{top_down}.bmp")
            with im.to_bitmap(bool(top_down)) as screen:
                screen.save(tmp_path / f"py-device{top_down}.bmp")
                with pytest.raises(OSError, match="cannot save the bitmap"):
                    screen.save(tmp_path / "no-such-folder" / "x.bmp")
        # save_bmp is SaveDIB of the picture turned over (the right way up).
        with im.flip() as turned:
            (tmp_path / "turned").write_bytes(block_bytes(turned.handle))
        reference("savedib", tmp_path / "turned", tmp_path / "c-dib.bmp")
        im.save_bmp(tmp_path / "py-dib.bmp")
        with pytest.raises(OSError, match="cannot write"):
            im.save_bmp(tmp_path / "no-such-folder" / "x.bmp")
    assert (tmp_path / "py-section.bmp").read_bytes() == (tmp_path / "c-section.bmp").read_bytes()
    assert (tmp_path / "py-dib.bmp").read_bytes() == (tmp_path / "c-dib.bmp").read_bytes()
    # Pillow, not our code, decides what the device bitmaps' files show.
    from PIL import Image as PILImage

    rgb = picture(9, 5)[..., :3]
    for top_down, shown in ((0, rgb), (1, rgb[::-1])):
        assert (tmp_path / f"py-device{top_down}.bmp").read_bytes() == (tmp_path / f"c-device{top_down}.bmp").read_bytes()
        with PILImage.open(tmp_path / f"py-device{top_down}.bmp") as f:
            assert np.array_equal(np.asarray(f.convert("RGB")), shown)
