"""The Image type: one DIB handle and every operation of the library on it.

Every step of the ``pixvane`` command is a method, made from the step
registry (_methods.py): the same options in the same units, checked and run
by the command's own code, so the pixels and the messages are the
command's. Positions (x, y) from the top-left corner, sizes (width,
height), colours "#rrggbb" or (r, g, b) may also be given as Python values.
Steps that make a picture return a new Image; those that change it in place
(``redeye``, ``paste``, ``colorkey``, ``blend``) return None.

This module holds the image's life, its pixels, files and GDI.
"""

from __future__ import annotations

import ctypes
import os
import typing
import weakref
from typing import Any, Optional, Tuple, Union

import numpy as np

from . import _args
from . import _pixels
from ._block import Block, ClosedImageError, adopt
from ._files import encode as _path_bytes, shown as _shown
from ._lib import Library, library
from ._methods import StepMethods
from ._steps import COLOUR_SOURCE, GREY, OPAQUE, steps_library
from .gdi import Bitmap

PathLike = Union[str, "os.PathLike[str]"]
# Where save() writes: a path or a binary file object (as files.Target).
Target = Union[str, "os.PathLike[str]", "typing.IO[bytes]"]
# The modes of Pillow the picture is given in: grey or colour, with
# transparency or without.
MODES = ("L", "LA", "RGB", "RGBA")

__all__ = ["Image", "ClosedImageError"]


class Image(StepMethods):
    """A picture held by the library: width x height pixels with transparency.

    A picture is grey when its source said so (a 2-D or grey-and-alpha
    array, a Pillow "L" or "LA" image, a grey file) or the ``gray`` step
    made it, and stays grey through every step that makes each pixel from
    grey ones; colour laid on it (``paste``, ``blend``, ``colorkey`` of a
    colour image, ``resize`` "fit" on a colour background), or its pixels
    handed out writable by ``view()``, make it colour. ``mode`` says "L"
    or "RGB" by that, with "A" when some pixel is not opaque.

    Use it as a context manager, or call ``close()``, to free it at a known
    moment; otherwise it is freed when garbage-collected. Every method of a
    closed image raises ``ClosedImageError`` (a ValueError).
    """

    __slots__ = ("_block", "_meta", "_flags", "__weakref__")

    def __init__(self) -> None:
        raise TypeError("make images with Image.new, Image.from_array, Image.from_pil or pixvane.open")

    # -- life -------------------------------------------------------------

    @classmethod
    def _wrap(cls, block: Block, meta: Any = None, flags: int = 0) -> "Image":
        self = object.__new__(cls)
        self._block = block
        self._meta = meta  # what the file it came from said, kept for save()
        # What is known of the pixels by how they were made (the library's
        # PIXVANE_PICTURE_ flags): grey or colour, opaque; save() hands them
        # to the writer, which then looks at nothing they answer.
        self._flags = flags
        return self

    def __del__(self) -> None:
        # An image collected unclosed lets its block go. A destructor rather
        # than weakref.finalize: every result of a method is made and let go
        # through here, and the finalizer's bookkeeping showed in the time of
        # the short ones.
        try:
            block = self._block
        except AttributeError:  # refused before it was made (Image())
            return
        if block is not None:
            block.disown()

    @property
    def _grey(self) -> bool:
        """Every pixel has blue = green = red, by how the picture was made."""
        return bool(self._flags & _pixels.GREY)

    @_grey.setter
    def _grey(self, grey: bool) -> None:
        # Not grey is not known colour: the writer then looks.
        if grey:
            self._flags = (self._flags & ~_pixels.COLOUR) | _pixels.GREY
        else:
            self._flags &= ~_pixels.GREY

    @classmethod
    def _made(cls, lib: Library, handle: Optional[int], what: str) -> "Image":
        return cls._wrap(adopt(lib, handle, what))

    def _use(self) -> Block:
        block = self._block
        if block is None:
            raise ClosedImageError("the image is closed")
        return block.acquire()

    def close(self) -> None:
        """Frees the image now (or, while a pixel view or another thread still
        uses it, as soon as that ends). Closing twice does nothing."""
        block = self._block
        self._block = None
        if block is not None:
            block.disown()

    def __enter__(self) -> "Image":
        if self._block is None:
            raise ClosedImageError("the image is closed")
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return self._block is None

    @classmethod
    def from_handle(cls, handle: int, own: bool = True, *, lib: Optional[Library] = None) -> "Image":
        """An Image for a DIB handle made elsewhere (another C library, say).

        With ``own`` the image frees the handle; without it the handle is
        copied and the caller keeps it. Raises ValueError for a handle that
        names no usable image.
        """
        lib = lib or library()
        if not isinstance(handle, int) or isinstance(handle, bool):
            raise TypeError(f"handle must be an integer (got {_args.brief(handle)})")
        if not handle or not lib.IsValidDIBHandle(handle):
            raise ValueError(f"handle {handle:#x} names no valid image")
        if own:
            return cls._wrap(Block(lib, handle))
        return cls._made(lib, steps_library(lib).PixvaneCopyImage(handle), "from_handle")

    @property
    def handle(self) -> int:
        """The DIB handle, for other C code; it stays this image's."""
        block = self._block
        if block is None:
            raise ClosedImageError("the image is closed")
        return block.handle

    def detach(self) -> int:
        """Gives up the handle: the caller frees it (FreeDIBHandle); the image
        is closed. BufferError while a pixel view or a call uses it."""
        block = self._block
        if block is None:
            raise ClosedImageError("the image is closed")
        if block.in_use():
            raise BufferError("the image's pixels are in use (a view or a running call)")
        self._block = None
        block.disown(free=False)
        return block.handle

    # -- making -----------------------------------------------------------

    @classmethod
    def new(cls, size: Tuple[int, int], colour: Optional[_args.Colour] = None) -> "Image":
        """A new opaque picture of `size` (width, height), black or of `colour`."""
        lib = library()
        w, h = _new_size(size)
        if colour is None:
            handle = lib.AllocDIBHandle(w, h)
        else:
            handle = lib.ImgNewDib(w, h, _args.colorref(_args.rgb("colour", colour)), 0)
        return cls._wrap(adopt(lib, handle, "new"), flags=COLOUR_SOURCE | OPAQUE)

    @classmethod
    def from_array(cls, array: Any) -> "Image":
        """A picture from a uint8 array, row 0 at the top, as numpy and
        Pillow hold pictures: height x width (grey, opaque), x 2 (grey and
        alpha), x 3 (RGB, opaque) or x 4 (RGBA); any strided view is taken.
        A grey array makes a grey picture (``mode`` "L" or "LA")."""
        a = _pixels.check_array(array)
        h, w = int(a.shape[0]), int(a.shape[1])
        _new_size((w, h))
        lib = library()
        image = cls._made(lib, _pixels.new_handle_to_fill(lib, w, h), "from_array")
        block = image._use()
        try:
            opaque = _pixels.fill_from(block, a)
        finally:
            block.release()
        image._flags = (_pixels.GREY if _pixels.channels(a) <= 2 else 0) | (_pixels.OPAQUE if opaque else 0)
        return image

    @property
    def mode(self) -> str:
        """The Pillow mode that holds the picture whole: "L" or "LA" for a
        grey picture, "RGB" or "RGBA" otherwise; the "A" when some pixel is
        not fully opaque. Greyness is known from how the picture was made
        (see the class); transparency is looked up in the pixels, which
        stops at the first transparent row."""
        block = self._use()
        try:
            return self._own_mode(block)
        finally:
            block.release()

    def _own_mode(self, block: Block) -> str:
        return _mode(self._grey, not self._flags & _pixels.OPAQUE and _pixels.has_transparency(block))

    def to_array(self, mode: Optional[str] = None) -> np.ndarray:
        """A new uint8 array of the picture, row 0 at the top, in `mode`:
        "L" height x width, "LA" x 2, "RGB" x 3, "RGBA" x 4 (alpha is 255 -
        the fourth byte). Without `mode`, the picture's own ``mode``. "L" of
        a colour picture is its grey by luma, as the ``gray`` step makes it."""
        if mode is not None:
            _args.choice("mode", mode, MODES)
        block = self._use()
        try:
            m = mode or self._own_mode(block)
            if m in ("RGB", "RGBA"):
                return _pixels.to_rows(block, len(m))
            if self._grey:
                return _pixels.to_grey(block, block if m == "LA" else None)
            grey = adopt(block.lib, block.lib.ConvertToGray(block.handle), "to_array", block)
            try:
                return _pixels.to_grey(grey, block if m == "LA" else None)
            finally:
                grey.disown()
        finally:
            block.release()

    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray:
        """np.asarray(image): the array of to_array() in the picture's own
        mode, as Pillow images give."""
        a = self.to_array()
        return a if dtype is None else a.astype(dtype)

    def view(self) -> np.ndarray:
        """The image's own pixels, without a copy: a writable height x width x 4
        uint8 array in the library's layout, which is NOT numpy's usual one:

        - rows bottom-up: ``view()[0]`` is the BOTTOM row of the picture;
        - bytes blue, green, red, then transparency: 255 - alpha (0 opaque).

        The view keeps the pixels alive: closing the image while a view
        exists frees them only when the last view is gone. Writes show in the
        image; in-place operations show in the view.
        """
        block = self._use()
        # What is written through the view is beyond knowing.
        self._flags = 0
        n = block.width * block.height * 4
        buf = (ctypes.c_uint8 * n).from_address(block.bits)
        weakref.finalize(buf, block.release)
        return np.frombuffer(buf, dtype=np.uint8).reshape(block.height, block.width, 4)

    @classmethod
    def from_pil(cls, picture: Any) -> "Image":
        """A picture from a Pillow image: grey modes ("1", "L", "LA", "I",
        ...) make a grey picture, others a colour one; transparency (an
        alpha band, a palette's or the "transparency" of the file) is kept."""
        mode = picture.mode
        has_alpha = mode in ("RGBA", "LA", "PA", "La", "RGBa") or "transparency" in picture.info
        if mode in ("LA", "La") or (mode in _PIL_GREY and has_alpha):
            # Through RGBA, which applies a "transparency" level; its red is the grey.
            return cls.from_array(np.asarray(picture.convert("RGBA"))[..., [0, 3]])
        if mode in _PIL_GREY:
            return cls.from_array(np.asarray(picture if mode == "L" else picture.convert("L")))
        target = "RGBA" if has_alpha else "RGB"
        if mode != target:
            picture = picture.convert(target)
        return cls.from_array(np.asarray(picture))

    def to_pil(self, mode: Optional[str] = None) -> Any:
        """A new Pillow image (needs Pillow) in `mode`, "L", "LA", "RGB" or
        "RGBA"; without it the picture's own ``mode``, so an opaque
        picture gives one that JPEG can hold."""
        from PIL import Image as PILImage

        return PILImage.fromarray(self.to_array(mode))

    def copy(self) -> "Image":
        """A pixel-for-pixel copy."""
        block = self._use()
        try:
            out = adopt(block.lib, steps_library(block.lib).PixvaneCopyImage(block.handle), "copy", block)
        finally:
            block.release()
        return Image._wrap(out, self._meta, flags=self._flags)

    # -- what it is -------------------------------------------------------

    @property
    def width(self) -> int:
        return self._shape()[0]

    @property
    def height(self) -> int:
        return self._shape()[1]

    @property
    def size(self) -> Tuple[int, int]:
        """(width, height)."""
        return self._shape()

    def _shape(self) -> Tuple[int, int]:
        block = self._block
        if block is None:
            raise ClosedImageError("the image is closed")
        return block.width, block.height

    def __repr__(self) -> str:
        if self._block is None:
            return "<pixvane.Image closed>"
        return f"<pixvane.Image {self._block.width}x{self._block.height}>"

    # -- files and GDI ------------------------------------------------------

    @property
    def info(self) -> dict:
        """What the file the picture was read from said (format, orientation,
        grey, ...); empty for a picture made otherwise."""
        return dict(self._meta.info) if self._meta is not None else {}

    def save(
        self,
        fp: Target,
        format: Optional[str] = None,
        *,
        quality: int = 90,
        compression: int = 6,
        progressive: bool = False,
        lossless: bool = False,
        strip: bool = False,
        background: _args.Colour = "#ffffff",
        overwrite: bool = True,
    ) -> None:
        """Writes the picture as the command writes its outputs, to a path
        or a binary file object (io.BytesIO, a file opened "wb"), with its
        options: `format` ("png", "jpg", "bmp", "webp", "tif", "gif"; default from
        the path's or the file object's name), JPEG/WebP `quality`, PNG
        `compression`, `progressive` JPEG, `lossless` WebP, `strip` (no ICC
        profile or EXIF kept from the file it was read from), the JPEG
        `background` under transparency. A path is written to a temporary
        beside it and renamed when complete; with ``overwrite=False`` an
        existing file raises FileExistsError. A file object gets the whole
        file in one write, at its position.
        """
        from .files import save

        save(self, fp, format, quality, compression, progressive, lossless, strip, background, overwrite)

    def save_bmp(self, path: PathLike) -> None:
        """Writes a 32-bit .bmp file (fourth byte as it stands), the right way
        up, replacing what is there. The image is not changed."""
        target = _path_bytes(path)
        # The library writes its first stored row at the top and reverses
        # the rows it wrote; a turned-over copy gives the picture the right
        # way up and leaves this image alone.
        with self.flip("upside-down") as turned:
            block = turned._use()
            try:
                ok = block.lib.SaveDIB(block.handle, target)
            finally:
                block.release()
        expected = 54 + self.width * self.height * 4
        if not ok or os.path.getsize(target) != expected:
            raise OSError(f"cannot write {_shown(path)}")

    def to_bitmap(self, top_down: bool = False) -> "Bitmap":
        """A new screen-compatible GDI bitmap of the picture. With `top_down`
        the library's first stored row (the picture's bottom) is the bitmap's
        top row."""
        block = self._use()
        try:
            handle = block.lib.GetBitmapFromDIB(block.handle, 1 if top_down else 0)
        finally:
            block.release()
        if not handle:
            raise MemoryError("to_bitmap: GDI could not create the bitmap")
        return Bitmap(handle, own=True, lib=block.lib)

    @classmethod
    def from_bitmap(cls, bitmap: "Bitmap") -> "Image":
        """A picture from a GDI bitmap (its bottom row being the picture's)."""
        if not isinstance(bitmap, Bitmap):
            raise TypeError(f"bitmap must be a pixvane.Bitmap (got {type(bitmap).__name__})")
        lib = bitmap.lib
        handle = lib.GetHandleFormBitmap(bitmap.handle)
        if not handle:
            raise ValueError("from_bitmap: GDI cannot deliver this bitmap's pixels (or its size is out of range)")
        return cls._made(lib, handle, "from_bitmap")


# Pillow's modes of one grey band.
_PIL_GREY = ("1", "L", "I", "I;16", "I;16L", "I;16B", "I;16N", "F")


def _mode(grey: bool, transparent: bool) -> str:
    return ("L" if grey else "RGB") + ("A" if transparent else "")


def _new_size(size: Tuple[int, int]) -> Tuple[int, int]:
    width, height = _args.parts("size", size, 2, "(width, height)")
    w = _args.integer("width", width, 1)
    h = _args.integer("height", height, 1)
    if w * h > _args.MAX_PIXELS:
        raise ValueError(f"size {w} x {h} is too large for the library (at most {_args.MAX_PIXELS} pixels)")
    return w, h
