"""Every operation against the pixvane command's step of the same name: the
same input, the same words, the same pixels. The files between the two are
RGBA PNG, written and read by Pillow: lossless, alpha included, and decided
by neither side's own code."""

from __future__ import annotations

import numpy as np
import pytest

from pixvane import Image

from conftest import picture

KERNEL = [[1, 2, 0], [0, 1, -1], [3, 0, 1]]  # lopsided: a flipped kernel shows
# A kernel whose text outgrows the room a thread's first call gives its
# arguments.
BIG_KERNEL = [[(i * 7 + j * 3) % 19 - 9 for j in range(25)] for i in range(25)]
BIG_KERNEL_TEXT = ";".join(",".join(str(w) for w in row) for row in BIG_KERNEL)

# (id, method call on an Image, the command's words). `ov` is the overlay.
CASES = [
    ("light", lambda im, ov: im.light(20, 15), ["light", "--brightness", "20", "--contrast", "15"]),
    ("light-flat", lambda im, ov: im.light(-30, -100), ["light", "--brightness", "-30", "--contrast", "-100"]),
    ("gamma", lambda im, ov: im.gamma(2.2), ["gamma", "2.2"]),
    ("colorize", lambda im, ov: im.colorize(120, 150), ["colorize", "--hue", "120", "--saturation", "150"]),
    ("colorize-back", lambda im, ov: im.colorize(-50.5, 0), ["colorize", "--hue", "-50.5", "--saturation", "0"]),
    ("gray", lambda im, ov: im.gray(), ["gray"]),
    ("equalize", lambda im, ov: im.equalize(), ["equalize"]),
    ("normalize", lambda im, ov: im.normalize(), ["normalize"]),
    ("stretch-luma", lambda im, ov: im.stretch(), ["stretch"]),
    ("stretch-rgb", lambda im, ov: im.stretch("rgb"), ["stretch", "rgb"]),
    ("stretch-channels", lambda im, ov: im.stretch("channels"), ["stretch", "channels"]),
    ("redeye", lambda im, ov: im.redeye((2, 1), (12, 9)), ["redeye", "--at", "2,1", "--size", "12x9"]),
    ("filter", lambda im, ov: im.filter(KERNEL, offset=10), ["filter", "--kernel", "1,2,0;0,1,-1;3,0,1", "--offset", "10"]),
    ("filter-divisor", lambda im, ov: im.filter(np.array(KERNEL), divisor=0, offset=-5),
     ["filter", "--kernel", "1,2,0;0,1,-1;3,0,1", "--divisor", "0", "--offset", "-5"]),
    ("filter-long-text", lambda im, ov: im.filter(BIG_KERNEL, divisor=7), ["filter", "--kernel", BIG_KERNEL_TEXT, "--divisor", "7"]),
    ("blur", lambda im, ov: im.blur(1.5), ["blur", "1.5"]),
    ("sharpen", lambda im, ov: im.sharpen(3), ["sharpen", "3"]),
    ("emboss", lambda im, ov: im.emboss(3), ["emboss", "3"]),
    ("mosaic-part-blocks", lambda im, ov: im.mosaic(5), ["mosaic", "5"]),
    ("mosaic-whole-blocks", lambda im, ov: im.mosaic(23), ["mosaic", "23"]),
    ("wind", lambda im, ov: im.wind(7, "left"), ["wind", "--strength", "7", "--direction", "left"]),
    ("wind-random", lambda im, ov: im.wind(12, random=True), ["wind", "12", "--random"]),
    ("crop", lambda im, ov: im.crop((40, 10), at=(5, 3)), ["crop", "--at", "5,3", "--size", "40x10"]),
    ("flip", lambda im, ov: im.flip(), ["flip"]),
    ("mirror", lambda im, ov: im.flip("mirror"), ["flip", "mirror"]),
    ("rotate-90", lambda im, ov: im.rotate(90), ["rotate", "90"]),
    ("rotate-180", lambda im, ov: im.rotate(180), ["rotate", "180"]),
    ("rotate-minus-90", lambda im, ov: im.rotate(-90), ["rotate", "-90"]),
    # A tuple is an exact size, the command's WxH!; a string is the command's word.
    ("resize", lambda im, ov: im.resize((20, 13)), ["resize", "20x13!"]),
    ("resize-fit-word", lambda im, ov: im.resize("20x13"), ["resize", "20x13"]),
    ("resize-fill-word", lambda im, ov: im.resize("20x13^"), ["resize", "20x13^"]),
    ("resize-shrink-only", lambda im, ov: im.resize("30x200>"), ["resize", "30x200>"]),
    ("resize-left-alone", lambda im, ov: im.resize("x500>"), ["resize", "x500>"]),
    ("resize-enlarge-only", lambda im, ov: im.resize("500x500<", filter="catrom"),
     ["resize", "500x500<", "--filter", "catrom"]),
    ("resize-stretch-word", lambda im, ov: im.resize("20x13!", filter="box"), ["resize", "20x13!", "--filter", "box"]),
    ("resize-pad", lambda im, ov: im.resize("31x31", background=(255, 0, 128), pad=True, linear=True),
     ["resize", "31x31", "--pad", "--background", "#ff0080", "--linear"]),
    ("resize-pad-bilinear", lambda im, ov: im.resize("30x30", pad=True, filter="bilinear"),
     ["resize", "30x30", "--pad", "--filter", "bilinear"]),
    ("resize-crop", lambda im, ov: im.resize("21x9^", crop=True), ["resize", "21x9^", "--crop"]),
    ("resize-crop-tall", lambda im, ov: im.resize("9x21^", crop=True), ["resize", "9x21^", "--crop"]),
    ("resize-pad-crop", lambda im, ov: im.resize("100x5<", pad=True, crop=True), ["resize", "100x5<", "--pad", "--crop"]),
    # The old modes.
    ("resize-fit", lambda im, ov: im.resize("30x30", mode="fit", background=(255, 0, 128)),
     ["resize", "30x30", "--mode", "fit", "--background", "#ff0080"]),
    ("resize-stretch", lambda im, ov: im.resize("30x20", mode="stretch"), ["resize", "30x20", "--mode", "stretch"]),
    ("resize-nearest", lambda im, ov: im.resize("x50", mode="nearest"), ["resize", "x50", "--mode", "nearest"]),
    ("resize-percent", lambda im, ov: im.resize("150%"), ["resize", "150%"]),
    # The fixture's transparent rows make both sides weight colours by opacity.
    ("resize-box", lambda im, ov: im.resize((11, 7), filter="box"), ["resize", "11x7!", "--filter", "box"]),
    ("resize-triangle", lambda im, ov: im.resize((50, 9), filter="triangle"),
     ["resize", "50x9!", "--filter", "triangle"]),
    ("resize-catrom", lambda im, ov: im.resize("x40", filter="catrom"), ["resize", "x40", "--filter", "catrom"]),
    ("resize-mitchell-linear", lambda im, ov: im.resize((16, 45), filter="mitchell", linear=True),
     ["resize", "16x45!", "--filter", "mitchell", "--linear"]),
    ("resize-lanczos3-linear", lambda im, ov: im.resize((20, 13), linear=True), ["resize", "20x13!", "--linear"]),
    ("resize-bilinear", lambda im, ov: im.resize((20, 13), filter="bilinear"),
     ["resize", "20x13!", "--filter", "bilinear"]),
    ("resize-nearest-filter", lambda im, ov: im.resize((60, 13), filter="nearest"),
     ["resize", "60x13!", "--filter", "nearest"]),
    ("paste", lambda im, ov: im.paste(ov, (-3, 4)), ["paste", "--image", "{overlay}", "--at", "-3,4"]),
    ("colorkey", lambda im, ov: im.colorkey(ov, "#ff0000", (10, -2)),
     ["colorkey", "--image", "{overlay}", "--key", "#ff0000", "--at", "10,-2"]),
    ("blend", lambda im, ov: im.blend(ov, (6, 7)), ["blend", "--image", "{overlay}", "--at", "6,7"]),
    ("blend-outside", lambda im, ov: im.blend(ov, (100, 7)), ["blend", "--image", "{overlay}", "--at", "100,7"]),
]


def overlay_array() -> np.ndarray:
    a = picture(15, 11, seed=3)
    a[..., 3] = np.linspace(0, 255, 15, dtype=np.uint8)[None, :]
    a[0, :, :3] = (255, 0, 0)  # key-coloured top row
    return a


def write_png(path, a: np.ndarray) -> None:
    from PIL import Image as PILImage

    PILImage.fromarray(a, "RGBA").save(path)


def read_png(path) -> np.ndarray:
    from PIL import Image as PILImage

    with PILImage.open(path) as f:
        return np.asarray(f.convert("RGBA"))


def command_result(command, tmp_path, a: np.ndarray, words) -> np.ndarray:
    source, overlay = tmp_path / "in.png", tmp_path / "overlay.png"
    write_png(source, a)
    write_png(overlay, overlay_array())
    status, err = command(source, *[w.format(overlay=overlay) for w in words], "-o", tmp_path / "out.png")
    assert status == 0, err
    return read_png(tmp_path / "out.png")


@pytest.mark.parametrize("method, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_method_equals_command_step(tmp_path, command, rgba, method, words):
    expected = command_result(command, tmp_path, rgba, words)
    with Image.from_array(rgba) as im, Image.from_array(overlay_array()) as ov:
        out = method(im, ov)
        got = (out or im).to_array("RGBA")
        if out is not None:
            out.close()
    assert got.shape == expected.shape
    assert np.array_equal(got, expected), f"{np.count_nonzero((got != expected).any(-1))} pixels differ"


@pytest.mark.parametrize("method, words", [
    (lambda im: im.equalize(), ["equalize"]),
    (lambda im: im.stretch(), ["stretch"]),
], ids=["equalize", "stretch"])
def test_single_level_picture_is_left_as_it_is(tmp_path, command, method, words):
    a = np.zeros((9, 14, 4), dtype=np.uint8)
    a[..., 3] = 200
    with Image.from_array(a) as im, method(im) as out:
        assert np.array_equal(out.to_array(), a)
    assert np.array_equal(command_result(command, tmp_path, a, words), a)


def test_written_bmp_shows_the_picture_the_right_way_up(tmp_path, rgba):
    # Pillow, not our code, decides what the file shows.
    from PIL import Image as PILImage

    with Image.from_array(rgba) as im:
        im.save_bmp(tmp_path / "a.bmp")
        before = im.to_array()
    with PILImage.open(tmp_path / "a.bmp") as shown:
        assert np.array_equal(np.asarray(shown.convert("RGB")), rgba[..., :3])
    assert np.array_equal(before, rgba)  # saving leaves the image alone


def test_rotation_is_clockwise_as_seen():
    a = picture(5, 3)
    with Image.from_array(a) as im, im.rotate(90) as turned:
        assert np.array_equal(turned.to_array(), np.rot90(a, -1))
    with Image.from_array(a) as im, im.rotate(270) as turned:
        assert np.array_equal(turned.to_array(), np.rot90(a, 1))
