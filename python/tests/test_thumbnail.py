"""Shrink-on-load from Python: pixvane.thumbnail gives the command's
thumbnail bytes from a path, data or a file object, and open(reduce=N)
reads JPEG and WebP reduced, other formats full size."""

from __future__ import annotations

import io

import numpy as np
import pytest

import pixvane

from conftest import picture


@pytest.fixture
def photo(tmp_path):
    from PIL import Image as PILImage

    # Smooth enough for a JPEG, large enough to be read at 1/4 for 50 wide.
    y, x = np.mgrid[0:300, 0:410]
    rgb = np.stack([x * 255 // 409, y * 255 // 299, (x + y) % 256], axis=-1).astype(np.uint8)
    path = tmp_path / "photo.jpg"
    PILImage.fromarray(rgb, "RGB").save(path, quality=90)
    return path


@pytest.mark.parametrize("size, word", [((50, 50), "50x50"), ((50, None), "50x"), ("x30", "x30"), ("10%", "10%")])
def test_thumbnail_gives_the_commands_bytes_from_any_source(tmp_path, command, photo, size, word):
    status, err = command(photo, "thumbnail", word, "-o", tmp_path / "cmd.png")
    assert status == 0, err
    expected = None
    for source in (photo, str(photo), photo.read_bytes(), io.BytesIO(photo.read_bytes())):
        with pixvane.thumbnail(source, size) as im:
            assert im.info["reduction"] > 1
            assert im.info["full_size"] == (410, 300)
            im.save(tmp_path / "py.png", overwrite=True)
            got = im.to_array("RGBA")
        assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes(), type(source)
        if expected is not None:
            assert np.array_equal(got, expected)
        expected = got


def test_thumbnail_options_and_refusals(tmp_path, command, photo):
    status, err = command(photo, "thumbnail", "60x", "--filter", "mitchell", "--linear", "-o", tmp_path / "cmd.png")
    assert status == 0, err
    with pixvane.thumbnail(photo, (60, None), filter="mitchell", linear=True) as im:
        im.save(tmp_path / "py.png")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes()
    with pixvane.thumbnail(photo, (1000, 1000)) as im:  # never enlarged
        assert im.size == (410, 300) and im.info["reduction"] == 1
    for size in ("50x50!", "50x50^", "nonsense"):
        with pytest.raises(ValueError):
            pixvane.thumbnail(photo, size)
    with pytest.raises(ValueError, match="filter"):
        pixvane.thumbnail(photo, (50, 50), filter="sharpest")
    for size in ((50,), (50.0, 10), 50):
        with pytest.raises(TypeError):
            pixvane.thumbnail(photo, size)
    with pytest.raises(OSError, match="missing.jpg"):
        pixvane.thumbnail(tmp_path / "missing.jpg", (50, 50))


@pytest.mark.parametrize("name", ["a.jpg", "a.webp"])
@pytest.mark.parametrize("reduce", [1, 2, 4, 8])
def test_open_reduce_divides_jpeg_and_webp_rounding_up(tmp_path, name, reduce):
    from PIL import Image as PILImage

    path = tmp_path / name
    PILImage.fromarray(picture(203, 101)[..., :3]).save(path)
    with pixvane.open(path, reduce=reduce) as im:
        assert im.size == (-(-203 // reduce), -(-101 // reduce))
        assert im.info["reduction"] == reduce
        assert im.info["full_size"] == (203, 101)


def test_open_reduce_reads_other_formats_full_size_and_checks_its_value(tmp_path):
    from PIL import Image as PILImage

    path = tmp_path / "a.png"
    PILImage.fromarray(picture(40, 24)).save(path)
    with pixvane.open(path, reduce=8) as im, pixvane.open(path) as full:
        assert im.size == (40, 24) and im.info["reduction"] == 1
        assert np.array_equal(im.to_array("RGBA"), full.to_array("RGBA"))
    for bad in (3, 0, 16, 2.0, True, "2"):
        with pytest.raises(ValueError, match="reduce"):
            pixvane.open(path, reduce=bad)
