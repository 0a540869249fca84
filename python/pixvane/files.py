"""Picture files as the ``pixvane`` command reads and writes them, through
its own code (libPixvaneFiles): the same formats (PNG, JPEG, BMP, WebP, TIFF,
GIF), orientation, transparency, ICC profile and EXIF."""

from __future__ import annotations

import ctypes
import os
import weakref
from typing import TYPE_CHECKING, Any, Dict, Optional, Union

from . import _args
from ._block import adopt
from ._files import FileInfo, WriteOptions, encode, files_library, message, shown, words
from ._lib import library

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["open", "FileMetadata"]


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


def open(path: PathLike, autorotate: bool = True) -> "Image":  # noqa: A001 - pixvane.open, as Pillow's Image.open
    """Reads a picture file, any format the command reads, decided by its
    bytes. With `autorotate` (as the command) the pixels are turned upright
    by the EXIF orientation. The image's ``info`` says what the file held.

    Raises OSError with the command's reason for a file it cannot read.
    """
    from .image import Image

    target = encode(path)
    c = files_library()
    lib = library()
    error = ctypes.create_string_buffer(512)
    meta = ctypes.c_void_p()
    info = FileInfo()
    handle = c.PixvaneReadFile(target, 1 if autorotate else 0, ctypes.byref(meta), ctypes.byref(info), error,
                               len(error))
    if not handle:
        text = message(error)
        if text == "out of memory":
            raise MemoryError(f"{shown(path)}: out of memory")
        raise OSError(f"{shown(path)}: {text}")
    details = {
        "format": info.format.decode(),
        "orientation": info.orientation,
        "oriented": bool(info.oriented),
        "grey": bool(info.grey),
        "palette": bool(info.palette),
        "bit_depth": info.bit_depth,
        "icc_bytes": info.icc_bytes,
        "exif_bytes": info.exif_bytes,
    }
    metadata = FileMetadata(meta.value, details, c.PixvaneFreeMetadata) if meta.value else None
    return Image._wrap(adopt(lib, handle, "open"), metadata)


def save(image: "Image", path: PathLike, format: Optional[str], quality: int, compression: int, progressive: bool,
         lossless: bool, strip: bool, background: _args.Colour, overwrite: bool) -> None:
    target = encode(path)
    c = files_library()
    options = WriteOptions()
    c.PixvaneDefaultWriteOptions(ctypes.byref(options))
    options.quality = _args.integer("quality", quality, 1, 100)
    options.png_compression = _args.integer("compression", compression, 0, 9)
    options.progressive = 1 if progressive else 0
    options.lossless = 1 if lossless else 0
    options.strip = 1 if strip else 0
    options.background = _args.rgb("background", background)
    if not overwrite and os.path.lexists(target):
        raise FileExistsError(f"{shown(path)}: already exists (save with overwrite=True to replace it)")
    meta = image._meta.pointer if image._meta is not None else None
    error = ctypes.create_string_buffer(512)
    block = image._use()
    try:
        ok = c.PixvaneWriteFile(block.handle, meta, target, words([format])[0] if format else None,
                                ctypes.byref(options), 1 if overwrite else 0, error, len(error))
    finally:
        block.release()
    if not ok:
        text = message(error)
        if text.startswith("cannot write the format") or text.startswith("the name gives no format"):
            raise ValueError(f"format: {text}")
        if text == "out of memory":
            raise MemoryError(f"{shown(path)}: out of memory")
        raise OSError(f"{shown(path)}: {text}")


if TYPE_CHECKING:
    from .image import Image
