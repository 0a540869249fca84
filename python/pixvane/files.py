"""Picture files as the ``pixvane`` command reads and writes them, through
its own code (libPixvaneFiles): the same formats (PNG, JPEG, BMP, WebP, TIFF,
GIF), orientation, transparency, ICC profile and EXIF."""

from __future__ import annotations

import ctypes
import io
import os
import weakref
from typing import IO, Any, Dict, List, Optional, Tuple, Union

import numpy as np

from . import _args
from ._block import adopt
from ._files import FileInfo, ReadOptions, WriteOptions, encode, files_library, message, shown, words
from ._lib import library
from .image import Image

PathLike = Union[str, "os.PathLike[str]"]
# Where a picture comes from: a path, the data, or a binary file object.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]
# Where it goes: a path or a binary file object.
Target = Union[str, "os.PathLike[str]", IO[bytes]]

__all__ = ["open", "thumbnail", "FileMetadata"]

# The factors by which JPEG and WebP can be read reduced.
REDUCTIONS = (1, 2, 4, 8)


class FileMetadata:
    """What a file said besides its pixels, kept for writing the picture
    again as the command does (ICC profile, EXIF, grey or palette source)."""

    __slots__ = ("pointer", "info", "_finalizer", "__weakref__")

    def __init__(self, pointer: int, info: Dict[str, Any], free: Any) -> None:
        self.pointer = pointer
        self.info = info
        self._finalizer = weakref.finalize(self, free, pointer)

    def __repr__(self) -> str:
        return f"<pixvane.FileMetadata {self.info}>"


def open(fp: Source, autorotate: bool = True, reduce: int = 1) -> Image:  # noqa: A001 - pixvane.open, as Pillow's Image.open
    """Reads a picture, any format the command reads, decided by its bytes:
    from a path (str or os.PathLike), from bytes, bytearray or memoryview
    data, or from a binary file object (io.BytesIO, a file opened "rb"),
    read from its position to its end. With `autorotate` (as the command)
    the pixels are turned upright by the EXIF orientation. The image's
    ``info`` says what the file held; a grey file gives a grey image
    (``mode`` "L" or "LA").

    `reduce` (1, 2, 4 or 8) reads a JPEG or WebP with both sides divided by
    it, rounded up, in a fraction of the time (libjpeg's DCT scaling,
    libwebp's scaled decoding: other bytes than a full read filtered down).
    Other formats are read full size and nothing is resampled; ``info``
    says which: "reduction" is the factor used, "full_size" the picture's
    size as a full read gives it.

    Raises OSError with the command's reason for data it cannot read,
    TypeError for anything else given as `fp`.
    """
    if isinstance(reduce, bool) or not isinstance(reduce, int) or reduce not in REDUCTIONS:
        raise ValueError(f"reduce must be 1, 2, 4 or 8 (got {_args.brief(reduce)})")
    return _read(fp, autorotate, reduce, [])


def thumbnail(source: Source, size: Union[str, Tuple[Optional[int], Optional[int]]], *, filter: str = "lanczos3",
              linear: bool = False, autorotate: bool = True) -> Image:
    """A new image of the picture at `source` (as ``open`` takes it) shrunk
    to fit inside `size`, keeping its proportions and never enlarging, as
    the command's thumbnail step: a JPEG or WebP at least 4x larger than the
    result on each side is read at 1/2, 1/4 or 1/8 of its size, then
    filtered to the size a full read would have given. `size` is a box
    (width, height), with None for a side that follows, or the command's
    size word ("800x600", "800x", "25%"). `filter` and `linear` are as
    resize's."""
    if isinstance(size, tuple):
        if len(size) != 2 or not all(v is None or (isinstance(v, int) and not isinstance(v, bool)) for v in size):
            raise TypeError(f"size must be (width, height), None for a side that follows (got {_args.brief(size)})")
        word = f"{'' if size[0] is None else size[0]}x{'' if size[1] is None else size[1]}"
    elif isinstance(size, str):
        word = size
    else:
        raise TypeError(f"size must be a (width, height) box or a size word (got {type(size).__name__})")
    if not isinstance(filter, str):
        raise TypeError(f"filter must be a word such as 'lanczos3' (got {type(filter).__name__})")
    steps = ["thumbnail", word, "--filter", filter] + (["--linear"] if linear else [])
    c = files_library()
    text = ctypes.create_string_buffer(4096)
    if not c.PixvaneCheckSteps(words(steps), len(steps), text, len(text)):
        raise ValueError(message(text))
    return _read(source, autorotate, 1, steps)


def _read(fp: Source, autorotate: bool, reduce: int, steps: List[str]) -> Image:
    c = files_library()
    lib = library()
    error = ctypes.create_string_buffer(512)
    meta = ctypes.c_void_p()
    info = FileInfo()
    options = ReadOptions()
    c.PixvaneDefaultReadOptions(ctypes.byref(options))
    options.autorotate = 1 if autorotate else 0
    options.reduce = reduce
    held_words = words(steps)
    options.steps = ctypes.cast(held_words, ctypes.POINTER(ctypes.c_char_p))
    options.step_count = len(steps)
    path = _path_or_none(fp)
    if path is not None:
        named = shown(path)
        handle = c.PixvaneReadFileWith(encode(path), ctypes.byref(options), ctypes.byref(meta), ctypes.byref(info),
                                       error, len(error))
    else:
        data = _data(fp)
        named = "the data" if isinstance(fp, (bytes, bytearray, memoryview)) else _stream_name(fp)
        held = np.frombuffer(data, dtype=np.uint8) if len(data) else np.zeros(1, np.uint8)
        handle = c.PixvaneReadMemoryWith(held.ctypes.data, len(data), ctypes.byref(options), ctypes.byref(meta),
                                         ctypes.byref(info), error, len(error))
    if not handle:
        text = message(error)
        if text == "out of memory":
            raise MemoryError(f"{named}: out of memory")
        raise OSError(f"{named}: {text}")
    details = {
        "format": info.format.decode(),
        "orientation": info.orientation,
        "oriented": bool(info.oriented),
        "grey": bool(info.grey),
        "palette": bool(info.palette),
        "bit_depth": info.bit_depth,
        "icc_bytes": info.icc_bytes,
        "exif_bytes": info.exif_bytes,
        "reduction": options.reduction,
        "full_size": (options.full_width, options.full_height),
    }
    # The reader's own block becomes the image's, with what the reader knew
    # of its pixels.
    flags = c.PixvaneReadFlags(meta.value)
    metadata = FileMetadata(meta.value, details, c.PixvaneFreeMetadata) if meta.value else None
    return Image._wrap(adopt(lib, handle, "open"), metadata, flags)


def save(image: Image, fp: Target, format: Optional[str], quality: int, compression: int, progressive: bool,
         lossless: bool, strip: bool, background: _args.Colour, overwrite: bool) -> None:
    c = files_library()
    options = WriteOptions()
    c.PixvaneDefaultWriteOptions(ctypes.byref(options))
    options.quality = _args.integer("quality", quality, 1, 100)
    options.png_compression = _args.integer("compression", compression, 0, 9)
    options.progressive = 1 if progressive else 0
    options.lossless = 1 if lossless else 0
    options.strip = 1 if strip else 0
    options.background = _args.rgb("background", background)
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format must be a word such as 'png' (got {type(format).__name__})")
    path = _path_or_none(fp, writing=True)
    if path is None:
        _save_to_stream(c, image, fp, format, options)
        return
    target = encode(path)
    if not overwrite and os.path.lexists(target):
        raise FileExistsError(f"{shown(path)}: already exists (save with overwrite=True to replace it)")
    meta = image._meta.pointer if image._meta is not None else None
    error = ctypes.create_string_buffer(512)
    block = image._use()
    try:
        ok = c.PixvaneWriteFileFlagged(block.handle, image._flags, meta, target, words([format])[0] if format else None,
                                       ctypes.byref(options), 1 if overwrite else 0, error, len(error))
    finally:
        block.release()
    if not ok:
        _raise_write_error(message(error), shown(path))


def _raise_write_error(text: str, named: str) -> None:
    if text.startswith("cannot write the format") or text.startswith("the name gives no format"):
        raise ValueError(f"format: {text}")
    if text == "out of memory":
        raise MemoryError(f"{named}: out of memory")
    raise OSError(f"{named}: {text}")


def _save_to_stream(c: Any, image: Image, fp: Any, format: Optional[str], options: WriteOptions) -> None:
    # Bytes made whole first, then handed to the stream in one write: a
    # picture that cannot be encoded leaves the stream as it was.
    named = _stream_name(fp)
    if format is None:
        name = getattr(fp, "name", None)
        extension = os.path.splitext(name)[1][1:] if isinstance(name, str) else ""
        if not extension:
            raise ValueError("format: a file object without a name needs format= ('png', 'jpg', ...)")
        format = extension
    meta = image._meta.pointer if image._meta is not None else None
    error = ctypes.create_string_buffer(512)
    size = ctypes.c_size_t()
    block = image._use()
    try:
        made = c.PixvaneEncodeFlagged(block.handle, image._flags, meta, words([format])[0], ctypes.byref(options),
                                      ctypes.byref(size), error, len(error))
    finally:
        block.release()
    if not made:
        _raise_write_error(message(error), named)
    try:
        data = ctypes.string_at(made, size.value)
    finally:
        c.PixvaneFreeText(made)
    fp.write(data)


def _path_or_none(fp: object, writing: bool = False) -> Optional[Union[str, bytes]]:
    """fp as a path, None for a file object, TypeError for anything else."""
    if isinstance(fp, (bytes, bytearray, memoryview)):
        if writing:
            raise TypeError("fp: bytes are a picture's data, not a place to save it: give a path or a binary "
                            "file object (io.BytesIO)")
        return None
    if isinstance(fp, (str, os.PathLike)):
        return os.fspath(fp)
    method = "write" if writing else "read"
    if callable(getattr(fp, method, None)):
        if isinstance(fp, io.TextIOBase):
            raise TypeError(f"fp: {_stream_name(fp)} is open in text mode; pictures need binary mode "
                            f"(open it with '{'wb' if writing else 'rb'}')")
        return None
    what = "a path or a binary file object" if writing else "a path, bytes or a binary file object"
    raise TypeError(f"fp must be {what} (got {type(fp).__name__})")


def _data(fp: object) -> Union[bytes, memoryview]:
    """The bytes to decode: the data itself, or a file object's rest."""
    if isinstance(fp, (bytes, bytearray, memoryview)):
        view = memoryview(fp)
        return view.cast("B") if view.c_contiguous else view.tobytes()
    data = fp.read()  # type: ignore[attr-defined]
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"fp: {_stream_name(fp)} gave {type(data).__name__}, not bytes: open it in binary mode")
    return data


def _stream_name(fp: object) -> str:
    name = getattr(fp, "name", None)
    if isinstance(name, (str, bytes)):
        return shown(name)
    return f"the {type(fp).__name__}"

