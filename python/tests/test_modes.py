"""Grey and colour, opaque and transparent: the mode a picture is known by,
and the arrays and Pillow images it gives in and out."""

from __future__ import annotations

import numpy as np
import pytest

import pixvane
from conftest import picture
from pixvane import Image, _pixels

PIL = pytest.importorskip("PIL.Image")


def grey_levels(width: int = 37, height: int = 23) -> np.ndarray:
    return picture(width, height)[..., 1].copy()


def grey_alpha() -> np.ndarray:
    a = picture()
    return np.ascontiguousarray(a[..., [1, 3]])


def opaque(a: np.ndarray) -> np.ndarray:
    out = a.copy()
    out[..., 3] = 255
    return out


def as_rgba(grey: np.ndarray) -> np.ndarray:
    """The RGBA array of a grey (H x W) or grey-and-alpha (H x W x 2) one."""
    level = grey if grey.ndim == 2 else grey[..., 0]
    alpha = np.full(level.shape, 255, np.uint8) if grey.ndim == 2 else grey[..., 1]
    return np.stack([level, level, level, alpha], axis=-1)


# (source, the mode it gives, the array to_array() gives)
SOURCES = [
    ("2-D array", lambda: Image.from_array(grey_levels()), "L", grey_levels),
    ("grey-alpha array", lambda: Image.from_array(grey_alpha()), "LA", grey_alpha),
    ("RGB array", lambda: Image.from_array(picture()[..., :3]), "RGB", lambda: picture()[..., :3]),
    ("RGBA array, opaque", lambda: Image.from_array(opaque(picture())), "RGB", lambda: picture()[..., :3]),
    ("RGBA array", lambda: Image.from_array(picture()), "RGBA", picture),
    ("new", lambda: Image.new((4, 3), "#808080"), "RGB", lambda: np.full((3, 4, 3), 128, np.uint8)),
    ("Pillow L", lambda: Image.from_pil(PIL.fromarray(grey_levels())), "L", grey_levels),
    ("Pillow LA", lambda: Image.from_pil(PIL.fromarray(grey_alpha(), "LA")), "LA", grey_alpha),
    ("Pillow 1", lambda: Image.from_pil(PIL.fromarray(grey_levels()).convert("1", dither=PIL.Dither.NONE)), "L",
     lambda: np.where(grey_levels() >= 128, 255, 0).astype(np.uint8)),
    ("Pillow I;16", lambda: Image.from_pil(PIL.fromarray(grey_levels().astype(np.uint16))), "L", grey_levels),
    ("gray step", lambda: Image.from_array(picture()).gray(), "LA", None),
    ("gray step, opaque", lambda: Image.from_array(picture()[..., :3]).gray(), "L", None),
]


@pytest.mark.parametrize("make, mode, expected", [s[1:] for s in SOURCES], ids=[s[0] for s in SOURCES])
def test_each_source_gives_its_mode_and_arrays(make, mode, expected):
    with make() as im:
        assert im.mode == mode
        rgba = im.to_array("RGBA")
        got = im.to_array()
        assert got.shape[2:] == ((len(mode),) if len(mode) > 1 else ())
        if expected is not None:
            assert np.array_equal(got, expected())
        if mode.startswith("L"):
            assert np.array_equal(rgba[..., 0], rgba[..., 1]) and np.array_equal(rgba[..., 0], rgba[..., 2])
        # Every mode asked for is the same picture: grey is its red, RGB the
        # first three of RGBA, LA grey and alpha.
        assert np.array_equal(im.to_array("RGB"), rgba[..., :3])
        if mode.startswith("L"):
            assert np.array_equal(im.to_array("L"), rgba[..., 0])
            assert np.array_equal(im.to_array("LA"), rgba[..., [0, 3]])
        assert np.array_equal(np.asarray(im), got)
        pil = im.to_pil()
        assert pil.mode == mode and np.array_equal(np.asarray(pil), got)


def test_a_pillow_grey_image_with_a_transparent_level_keeps_it():
    grey = PIL.fromarray(grey_levels())
    grey.info["transparency"] = int(grey_levels()[0, 0])
    with Image.from_pil(grey) as im:
        assert im.mode == "LA"
        assert np.array_equal(im.to_array(), np.asarray(grey.convert("RGBA"))[..., [0, 3]])


def test_grey_of_a_colour_picture_is_the_gray_steps():
    with Image.from_array(picture()) as im, im.gray() as g:
        assert im.mode == "RGBA"
        assert np.array_equal(im.to_array("L"), g.to_array("RGBA")[..., 0])
        assert np.array_equal(im.to_array("LA"), g.to_array("RGBA")[..., [0, 3]])
        assert np.array_equal(np.asarray(im.to_pil("L")), im.to_array("L"))


def test_an_opaque_picture_goes_to_jpeg_through_pillow(tmp_path):
    from io import BytesIO

    for make in (lambda: Image.from_array(picture()[..., :3]), lambda: Image.from_array(grey_levels())):
        with make() as im:
            out = BytesIO()
            im.to_pil().save(out, "JPEG")
            assert PIL.open(out).size == im.size


def overlay(colour: bool) -> Image:
    a = picture(9, 7, seed=3)
    if not colour:
        a[..., 0] = a[..., 2] = a[..., 1]
    return Image.from_array(a) if colour else Image.from_array(np.ascontiguousarray(a[..., [1, 3]]))


# Every step on a grey picture: whether its result is still known to be
# grey. Where it is, its pixels must really be grey, or to_array() would
# drop colour.
STEPS = [
    ("light", lambda im: im.light(20, 30), True),
    ("gamma", lambda im: im.gamma(1.7), True),
    ("colorize", lambda im: im.colorize(120, 180), True),
    ("equalize", lambda im: im.equalize(), True),
    ("normalize", lambda im: im.normalize(), True),
    ("stretch luma", lambda im: im.stretch("luma"), True),
    ("stretch rgb", lambda im: im.stretch("rgb"), True),
    ("stretch channels", lambda im: im.stretch("channels"), True),
    ("filter", lambda im: im.filter([[1, 2, 1], [2, -4, 2], [1, 2, 1]], 3, 10), True),
    ("blur", lambda im: im.blur(2), True),
    ("sharpen", lambda im: im.sharpen(3), True),
    ("emboss", lambda im: im.emboss(2), True),
    ("mosaic", lambda im: im.mosaic(5), True),
    ("wind", lambda im: im.wind(6), True),
    ("wind random", lambda im: im.wind(6, "left", random=True), True),
    ("crop", lambda im: im.crop((10, 9), (3, 4)), True),
    ("flip", lambda im: im.flip("mirror"), True),
    ("rotate", lambda im: im.rotate(270), True),
    ("resize", lambda im: im.resize((50, 17)), True),
    ("resize linear", lambda im: im.resize((20, 30), filter="mitchell", linear=True), True),
    ("resize bilinear", lambda im: im.resize((50, 40), filter="bilinear"), True),
    ("resize nearest", lambda im: im.resize((50, 40), mode="nearest"), True),
    ("resize fit, grey background", lambda im: im.resize("50x50", mode="fit", background="#777777"), True),
    ("resize fit, colour background", lambda im: im.resize("50x50", mode="fit", background="#336699"), False),
    ("copy", lambda im: im.copy(), True),
    ("redeye", lambda im: im.redeye((0, 0), (30, 20)), True),
    ("paste grey", lambda im: im.paste(overlay(False), (3, 2)), True),
    ("blend grey", lambda im: im.blend(overlay(False), (3, 2)), True),
    ("colorkey grey", lambda im: im.colorkey(overlay(False), "#000000", (3, 2)), True),
    ("paste colour", lambda im: im.paste(overlay(True), (3, 2)), False),
    ("blend colour", lambda im: im.blend(overlay(True), (3, 2)), False),
    ("colorkey colour", lambda im: im.colorkey(overlay(True), "#000000", (3, 2)), False),
    # As the command: a colour overlay makes the result colour wherever it lies.
    ("paste colour outside", lambda im: im.paste(overlay(True), (100, 2)), False),
    ("view", lambda im: (im.view(), None)[1], False),
]


@pytest.mark.parametrize("step, grey", [s[1:] for s in STEPS], ids=[s[0] for s in STEPS])
def test_steps_keep_a_grey_picture_grey_only_when_it_is(step, grey):
    with Image.from_array(grey_alpha()) as im:
        out = step(im)
        result = out if out is not None else im
        assert result.mode.startswith("L") == grey
        if grey:
            rgba = result.to_array("RGBA")
            assert np.array_equal(rgba[..., 0], rgba[..., 1]) and np.array_equal(rgba[..., 1], rgba[..., 2])
            assert np.array_equal(result.to_array(), rgba[..., [0, 3]] if result.mode == "LA" else rgba[..., 0])
        if out is not None:
            out.close()


@pytest.mark.parametrize("where", [None, (0, 0), (8191, 0), (0, 19), (4000, 11)])
def test_transparency_is_found_wherever_it_is(where):
    # 8192 wide: a few rows a chunk of the scan, so each place is in
    # another chunk (the first, the last, the middle).
    a = np.zeros((20, 8192, 4), np.uint8)
    a[..., 3] = 255
    if where is not None:
        a[where[1], where[0], 3] = 254
    with Image.from_array(a) as im:
        assert im.mode == ("RGB" if where is None else "RGBA")


def grey_layouts() -> dict:
    g = grey_levels(23, 11)
    la = np.ascontiguousarray(np.stack([g, 255 - g], axis=-1))
    wide = np.zeros((22, 69), np.uint8)
    wide[::2, ::3] = g
    planes = np.stack([g, 255 - g])  # two planes: a channel step of a whole plane
    return {
        "grey": g,
        "grey strided": wide[::2, ::3],
        "grey upside-down": g[::-1][::-1],
        "grey fortran": np.asfortranarray(g),
        "grey-alpha": la,
        "grey-alpha from planes": planes.transpose(1, 2, 0),
        "grey-alpha reversed": la[::-1, ::-1][::-1, ::-1],
    }


@pytest.mark.parametrize("layout", list(grey_layouts()))
def test_c_grey_loops_match_the_numpy_rule(layout):
    if pixvane._files.files_library(required=False) is None:
        pytest.skip("no file library")
    a = grey_layouts()[layout]
    size = (a.shape[1], a.shape[0])
    with Image.new(size) as fast, Image.new(size) as plain:
        fb, pb = fast._use(), plain._use()
        try:
            _pixels.fill_from(fb, a)
            _pixels.numpy_fill_grey(pb, np.ascontiguousarray(a))
            assert np.array_equal(fast.view(), plain.view())
            alpha = a.ndim == 3
            assert np.array_equal(_pixels.to_grey(fb, fb if alpha else None), _pixels.numpy_to_grey(pb, alpha))
            assert np.array_equal(_pixels.to_grey(fb, fb if alpha else None), a)
        finally:
            fb.release()
            pb.release()
