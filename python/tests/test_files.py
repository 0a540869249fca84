"""Files through the command's own code: the same bytes as the command for
the same steps, in every format it writes; and the C pixel loops against
the numpy rule."""

from __future__ import annotations

import builtins
import ctypes
import inspect
import io
import os
import subprocess

import numpy as np
import pytest

import pixvane
from pixvane import Image, _pixels

from conftest import command_path, picture


@pytest.fixture
def source(tmp_path):
    from PIL import Image as PILImage

    path = tmp_path / "in.png"
    PILImage.fromarray(picture(41, 29), "RGBA").save(path)
    return path


@pytest.mark.parametrize("name", ["out.png", "out.jpg", "out.bmp", "out.webp", "out.tif", "out.gif"])
def test_chain_of_methods_writes_the_commands_bytes(tmp_path, command, source, name):
    status, err = command(source, "gray", "normalize", "sharpen", "2", "rotate", "90", "-o", tmp_path / f"cmd-{name}")
    assert status == 0, err
    with pixvane.open(source) as im, im.gray() as g, g.normalize() as n, n.sharpen(2) as s, s.rotate(90) as r:
        r.save(tmp_path / f"py-{name}")
    assert (tmp_path / f"py-{name}").read_bytes() == (tmp_path / f"cmd-{name}").read_bytes()


def test_reading_turns_upright_and_keeps_what_the_file_said(tmp_path, command):
    from PIL import Image as PILImage

    a = picture(24, 16)[..., :3]
    exif = PILImage.Exif()
    exif[0x0112] = 6  # stored turned: shown a quarter turn clockwise
    PILImage.fromarray(a, "RGB").save(tmp_path / "turned.jpg", exif=exif.tobytes(), quality=95)
    status, err = command(tmp_path / "turned.jpg", "-o", tmp_path / "cmd.png")
    assert status == 0, err
    with pixvane.open(tmp_path / "turned.jpg") as im:
        assert im.size == (16, 24)
        assert im.info["format"] == "JPEG"
        assert im.info["orientation"] == 6 and im.info["oriented"]
        im.save(tmp_path / "py.png")
    with pixvane.open(tmp_path / "turned.jpg", autorotate=False) as raw:
        assert raw.size == (24, 16)
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes()


def test_file_errors(tmp_path, source):
    with pytest.raises(OSError, match="missing.png"):
        pixvane.open(tmp_path / "missing.png")
    (tmp_path / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 20)
    with pytest.raises(OSError, match="bad.png"):
        pixvane.open(tmp_path / "bad.png")
    with pixvane.open(source) as im:
        with pytest.raises(ValueError, match="format"):
            im.save(tmp_path / "out.xyz")
        with pytest.raises(ValueError, match="format"):
            im.save(tmp_path / "out.png", format="pcx")
        with pytest.raises(ValueError, match="quality must be between 1 and 100"):
            im.save(tmp_path / "out.jpg", quality=0)
        im.save(tmp_path / "keep.png")
        before = (tmp_path / "keep.png").read_bytes()
        with im.gray() as g, pytest.raises(FileExistsError):
            g.save(tmp_path / "keep.png", overwrite=False)
        assert (tmp_path / "keep.png").read_bytes() == before
        with pytest.raises(OSError, match="no-folder"):
            im.save(tmp_path / "no-folder" / "x.png")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.png", "in.png", "keep.png"]  # no temporaries left


def layouts():
    a = picture(23, 11, seed=5)
    wide = np.zeros((22, 23 * 3, 4), np.uint8)
    wide[::2, ::3] = a
    return {
        "rgba": a,
        "rgb": np.ascontiguousarray(a[..., :3]),
        "strided": wide[::2, ::3],
        "reversed": a[::-1, ::-1][::-1, ::-1],
        "channels-last-view": a[..., :3],
        "fortran": np.asfortranarray(a),
        "bgr-view": a[..., 2::-1],
    }


@pytest.mark.parametrize("layout", list(layouts()))
def test_c_pixel_loops_match_the_numpy_rule(layout):
    if pixvane._files.files_library(required=False) is None:
        pytest.skip("no file library")
    a = layouts()[layout]
    lib = pixvane.library()
    with Image.new((a.shape[1], a.shape[0])) as fast, Image.new((a.shape[1], a.shape[0])) as plain:
        fb, pb = fast._use(), plain._use()
        try:
            _pixels.fill_from(fb, a)
            _pixels.numpy_fill_from(pb, np.ascontiguousarray(a))
            assert np.array_equal(fast.view(), plain.view())
            for channels, rule in ((4, _pixels.numpy_to_rgba), (3, _pixels.numpy_to_rgb)):
                assert np.array_equal(_pixels.to_rows(fb, channels), rule(pb))
        finally:
            fb.release()
            pb.release()
    assert lib is pixvane.library()


@pytest.mark.parametrize("layout", ["rgba", "rgb", "strided", "grey", "grey-alpha"])
def test_from_array_writes_every_byte_of_memory_just_released(layout):
    # Large enough for rows shared among threads and for memory that the
    # platform keeps on release and hands out again unzeroed: poisoned first.
    h, w = 1100, 2003
    a = np.random.default_rng(3).integers(0, 256, (h, w * 2, 4), dtype=np.uint8)[:, ::2]
    a = {"rgba": np.ascontiguousarray(a), "rgb": np.ascontiguousarray(a[..., :3]), "strided": a,
         "grey": a[..., 0], "grey-alpha": a[..., [0, 3]]}[layout]
    for _ in range(2):
        with Image.new((w, h)) as poisoned:
            poisoned.view()[...] = 0xA5
        with Image.from_array(a) as im, Image.new((w, h)) as plain:
            b = plain._use()
            try:
                (_pixels.numpy_fill_grey if a.ndim == 2 or a.shape[2] == 2 else _pixels.numpy_fill_from)(b, a)
            finally:
                b.release()
            assert np.array_equal(im.view(), plain.view())


@pytest.mark.parametrize("name", ["a.png", "a.jpg", "a.bmp", "a.webp", "a.tif", "a.gif"])
def test_every_format_reads_as_the_command_reads_it(tmp_path, command, name):
    from PIL import Image as PILImage

    a = picture(19, 13, seed=11)
    shown = PILImage.fromarray(a, "RGBA")
    (shown.convert("RGB") if name.endswith((".jpg", ".gif")) else shown).save(tmp_path / name)
    status, err = command(tmp_path / name, "-o", tmp_path / "cmd.png")
    assert status == 0, err
    with pixvane.open(tmp_path / name) as im:
        im.save(tmp_path / "py.png")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes()


SHOWN = [  # the command's rule for names in messages, byte for byte
    (b"plain name.png", "plain name.png"),
    (b"\x1b]0;title\x07", "\\x1b]0;title\\x07"),
    (b"a\nb\tc\rd", "a\\nb\\tc\\rd"),
    (b"\x01\x1f\x7f", "\\x01\\x1f\\x7f"),
    (b"back\\slash", "back\\\\slash"),
    (b"\xc2\x9b2J", "\\xc2\\x9b2J"),
    (b"\x9b2J", "\\x9b2J"),
    ("café \u00a0 😀".encode(), "café \u00a0 😀"),
    (b"\xe2\x82", "\\xe2\\x82"),
    (b"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"),
]


@pytest.mark.parametrize("raw, expected", SHOWN)
def test_names_in_messages_are_shown_as_the_command_shows_them(tmp_path, command, raw, expected):
    assert pixvane._files.shown(raw) == expected
    assert pixvane._files.shown(os.fsdecode(raw)) == expected
    missing = os.path.join(os.fsencode(tmp_path), raw)
    with pytest.raises(OSError) as caught:
        pixvane.open(os.fsdecode(missing))  # bytes would be a picture's data
    assert str(caught.value) == f"{pixvane._files.shown(missing)}: cannot open: No such file or directory"
    status, err = command(os.fsdecode(missing), "-o", tmp_path / "out.png")
    assert status == 1 and err == f"pixvane: {caught.value}\n"


@pytest.mark.parametrize("call", ["open", "save", "save_bmp", "save_existing"])
def test_a_nul_in_a_path_is_refused_not_cut(tmp_path, source, call):
    os.link(source, tmp_path / "a")  # what "a\0.png" would open if cut
    with pixvane.open(source) as im, pytest.raises(ValueError, match="embedded null byte"):
        if call == "open":
            pixvane.open(f"{tmp_path / 'a'}\0.png")
        elif call == "save":
            im.save(f"{tmp_path / 'out.png'}\0/etc/passwd")
        elif call == "save_bmp":
            im.save_bmp(os.fsencode(tmp_path / "out.bmp") + b"\0.png")
        else:
            im.save(f"{tmp_path / 'a'}\0.png", overwrite=True)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a", "in.png"]


# -- where pictures come from and go ------------------------------------------


def sources(path) -> dict:
    """Ways of handing open() the same picture: each makes a fresh one."""
    data = path.read_bytes()
    padded = bytearray(b"\0" * 7 + data)

    def at_position():
        stream = io.BytesIO(b"ignored" + data)
        stream.seek(7)
        return stream

    return {
        "path": lambda: path,
        "str path": lambda: str(path),
        "bytes": lambda: data,
        "bytearray": lambda: bytearray(data),
        "memoryview slice": lambda: memoryview(padded)[7:],
        "memoryview": lambda: memoryview(data),
        "memoryview not contiguous": lambda: memoryview(bytes(b for b in data for _ in (0, 1)))[::2],
        "BytesIO": lambda: io.BytesIO(data),
        "BytesIO at a position": at_position,
        "open file": lambda: builtins.open(path, "rb"),
    }


@pytest.mark.parametrize("name", ["a.png", "a.jpg", "a.tif"])
def test_open_takes_paths_data_and_binary_files_alike(tmp_path, name):
    from PIL import Image as PILImage

    path = tmp_path / name
    PILImage.fromarray(picture(19, 13)[..., :3]).save(path)
    with pixvane.open(path) as reference:
        expected, info = reference.to_array("RGBA"), reference.info
    for kind, make in sources(path).items():
        fp = make()
        with pixvane.open(fp) as im:
            assert np.array_equal(im.to_array("RGBA"), expected), kind
            assert im.info == info, kind
        if hasattr(fp, "close"):
            fp.close()


def test_a_grey_file_opens_grey(tmp_path):
    from PIL import Image as PILImage

    for mode, expected in (("L", "L"), ("LA", "LA"), ("RGB", "RGB"), ("RGBA", "RGBA")):
        a = picture(9, 7)
        pil = PILImage.fromarray(a).convert(mode)
        pil.save(tmp_path / f"{mode}.png")
        with pixvane.open(tmp_path / f"{mode}.png") as im:
            assert im.mode == expected
            assert np.array_equal(im.to_array(), np.asarray(pil))


@pytest.mark.parametrize("format", ["png", "jpg", "webp", "tif", "bmp"])
def test_save_writes_a_binary_file_object_as_it_writes_a_path(tmp_path, source, format):
    with pixvane.open(source) as im:
        im.save(tmp_path / f"path.{format}", quality=70)
        expected = (tmp_path / f"path.{format}").read_bytes()
        memory = io.BytesIO(b"kept")
        memory.seek(4)
        im.save(memory, format, quality=70)
        assert memory.getvalue() == b"kept" + expected
        with builtins.open(tmp_path / f"file.{format}", "wb") as f:
            im.save(f, quality=70)  # the format from the file's name
        assert (tmp_path / f"file.{format}").read_bytes() == expected
        with pixvane.open(memory.getvalue()[4:]) as back:
            assert back.size == im.size


def _tampered(im: Image, byte: int, value: int) -> Image:
    """im with byte `byte` of its first stored pixel set behind its back (not
    through view(), which would tell the image)."""
    ctypes.memset(im._block.bits + byte, value, 1)
    return im


def _opened(tmp_path, a: np.ndarray, mode: str) -> Image:
    from PIL import Image as PILImage

    PILImage.fromarray(a).convert(mode).save(tmp_path / f"{mode}.png")
    return pixvane.open(tmp_path / f"{mode}.png")


def _pasted(im: Image) -> Image:
    see_through = picture(5, 5)
    see_through[..., 3] = 100
    with Image.from_array(see_through) as overlay:
        im.paste(overlay)
    return im


# (how the image is made, the PNG colour type written): what the reader or
# from_array knew travels with the image to the writer, which trusts it;
# pixels changed behind its back show that nothing was looked at again.
KNOWN = [
    ("opaque file, a fourth byte changed", lambda d, a: _tampered(_opened(d, a, "RGB"), 3, 9), 2),
    ("grey file, a blue changed", lambda d, a: _tampered(_opened(d, a, "L"), 0, 1), 0),
    ("colour file of grey pixels", lambda d, a: _opened(d, np.repeat(a[..., :1], 3, axis=2), "RGB"), 2),
    ("transparent file", lambda d, a: _opened(d, a, "RGBA"), 6),
    ("RGB array, a fourth byte changed", lambda d, a: _tampered(Image.from_array(a[..., :3]), 3, 9), 2),
    ("opaque RGBA array, a fourth byte changed",
     lambda d, a: _tampered(Image.from_array(np.concatenate([a[..., :3], np.full(a.shape[:2] + (1,), 255, np.uint8)],
                                                            axis=2)), 3, 9), 2),
    ("grey array of colour pixels", lambda d, a: _tampered(Image.from_array(a[..., 0]), 0, 1), 0),
    ("transparency pasted on an opaque file", lambda d, a: _pasted(_opened(d, a, "RGB")), 6),
    ("changed through view()", lambda d, a: _view_changed(_tampered(_opened(d, a, "RGB"), 3, 9)), 6),
]


def _view_changed(im: Image) -> Image:
    im.view()  # what may be written through it is not known
    return im


@pytest.mark.parametrize("made, colour_type", [k[1:] for k in KNOWN], ids=[k[0] for k in KNOWN])
def test_save_writes_what_the_image_knows_of_its_pixels_unlooked(tmp_path, made, colour_type):
    a = picture(13, 9)
    with made(tmp_path, a) as im:
        im.save(tmp_path / "out.png")
        memory = io.BytesIO()
        im.save(memory, "png")
        assert (tmp_path / "out.png").read_bytes()[25] == colour_type
        assert memory.getvalue() == (tmp_path / "out.png").read_bytes()
        # mode, to_array() and np.asarray() take the same knowledge.
        assert ("A" in im.mode) == (colour_type in (4, 6))


def test_open_and_save_give_the_commands_bytes_for_what_the_file_says(tmp_path, command):
    # A colour PNG of grey pixels stays colour, as the command writes it.
    from PIL import Image as PILImage

    grey_rgb = np.repeat(picture(13, 9)[..., :1], 3, axis=2)
    PILImage.fromarray(grey_rgb, "RGB").save(tmp_path / "in.png")
    status, err = command(tmp_path / "in.png", "-o", tmp_path / "cmd.png")
    assert status == 0, err
    with pixvane.open(tmp_path / "in.png") as im:
        im.save(tmp_path / "py.png")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes()


BIG = "x" * 300_000

# (call, exception, words its message holds)
WRONG = [
    (lambda im: pixvane.open(12), TypeError, "fp must be a path, bytes or a binary file object (got int)"),
    (lambda im: pixvane.open(None), TypeError, "got NoneType"),
    (lambda im: pixvane.open(io.StringIO("text")), TypeError, "open in text mode"),
    (lambda im: pixvane.open(BIG.encode()), OSError, "the data: not a PNG, JPEG"),
    (lambda im: pixvane.open(b""), OSError, "the data: "),
    (lambda im: pixvane.open(io.BytesIO(b"GIF89a")), OSError, "the BytesIO: "),
    (lambda im: pixvane.open(BIG), OSError, "... (300000 characters)"),
    (lambda im: im.save(b"out.png"), TypeError, "bytes are a picture's data, not a place to save it"),
    (lambda im: im.save(bytearray(10)), TypeError, "not a place to save it"),
    (lambda im: im.save(3.5), TypeError, "fp must be a path or a binary file object (got float)"),
    (lambda im: im.save(io.StringIO(), "png"), TypeError, "open in text mode"),
    (lambda im: im.save(io.BytesIO()), ValueError, "a file object without a name needs format="),
    (lambda im: im.save(io.BytesIO(), "pcx"), ValueError, "cannot write the format 'pcx'"),
    (lambda im: im.save(io.BytesIO(), 7), TypeError, "format must be a word"),
    (lambda im: im.light(BIG), TypeError, "brightness must be a whole number (got 'xxx"),
    (lambda im: im.blur([1.0] * 100_000), TypeError, "sigma must be a number (got [1.0"),
    (lambda im: im.to_array(BIG), ValueError, "mode must be one of 'L', 'LA', 'RGB', 'RGBA'"),
    (lambda im: im.resize(BIG), ValueError, "resize: --size: 'xxx"),
    (lambda im: im.resize("5x5", filter=BIG), ValueError, "... (300000 characters)"),
    (lambda im: Image.new(list(range(100_000))), ValueError, "size must be (width, height)"),
    (lambda im: Image.from_handle(BIG), TypeError, "handle must be an integer"),
]


@pytest.mark.parametrize("call, kind, words", WRONG, ids=[w for _, _, w in WRONG])
def test_wrong_arguments_get_short_clear_messages(source, call, kind, words):
    with pixvane.open(source) as im, pytest.raises(kind) as caught:
        call(im)
    text = str(caught.value)
    assert words in text
    assert len(text) < 200, text


@pytest.mark.parametrize("name", ["out.png", "out.jpg", "out.tif"])
def test_save_keeps_the_xmp_and_resolution_it_was_read_with(tmp_path, name):
    from PIL import Image as PILImage, PngImagePlugin

    xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>kept</x:xmpmeta>"
    info = PngImagePlugin.PngInfo()
    info.add_itxt("XML:com.adobe.xmp", xmp)
    PILImage.fromarray(picture(12, 8)[..., :3], "RGB").save(tmp_path / "in.png", pnginfo=info, dpi=(300, 150))
    with pixvane.open(tmp_path / "in.png") as im:
        im.save(tmp_path / name)
    with PILImage.open(tmp_path / name) as back:
        assert [round(float(v)) for v in back.info["dpi"]] == [300, 150]
    # Stored as it came in each of these formats.
    assert xmp.encode() in (tmp_path / name).read_bytes()


def test_save_defaults_are_the_c_librarys():
    # The command's defaults live in C; the signature must not drift from them.
    from pixvane import _args, _files

    c = _files.WriteOptions()
    _files.files_library().PixvaneDefaultWriteOptions(ctypes.byref(c))
    defaults = {name: p.default for name, p in inspect.signature(Image.save).parameters.items()}
    assert defaults["quality"] == c.quality
    assert defaults["compression"] == c.png_compression
    assert _args.rgb("background", defaults["background"]) == c.background
    assert (defaults["progressive"], defaults["lossless"], defaults["strip"]) == (
        bool(c.progressive), bool(c.lossless), bool(c.strip))


def test_a_name_without_a_format_lists_the_formats_the_command_writes(tmp_path, source):
    # The command's own table (pixvane --list-formats), each row's written extension first.
    table = subprocess.run([str(command_path()), "--list-formats"], capture_output=True, text=True, check=True)
    rows = [line.split(" | ") for line in table.stdout.splitlines()[2:]]
    extensions = [row[2].split()[0] for row in rows]
    with pixvane.open(source) as im, pytest.raises(ValueError) as caught:
        im.save(tmp_path / "out.xyz")
    assert f"({', '.join(extensions)})" in str(caught.value)
