"""The Image type: one DIB handle and every operation of the library on it.

Methods take the units the ``pixvane`` command takes and give the same
pixels as its steps: positions (x, y) from the top-left corner, sizes
(width, height), colours "#rrggbb" or (r, g, b), hue in degrees, saturation
and contrast in percent, blur and sharpen in sigma. Transparency is kept by
the tone and colour operations, as the command keeps it.

Methods that make a picture return a new Image; ``redeye``, ``paste``,
``colorkey`` and ``blend`` change the image in place and return None.
"""

from __future__ import annotations

import ctypes
import math
import os
import threading
import weakref
from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple, Union

import numpy as np

from . import _args
from . import _pixels
from ._block import Block, ClosedImageError, adopt
from ._files import encode as _path_bytes
from ._lib import RECT, Library, library

PathLike = Union[str, "os.PathLike[str]"]
Kernel = Union[Sequence[Sequence[int]], np.ndarray]

__all__ = ["Image", "ClosedImageError"]


class Image:
    """A picture held by the library: width x height pixels with transparency.

    Use it as a context manager, or call ``close()``, to free it at a known
    moment; otherwise it is freed when garbage-collected. Every method of a
    closed image raises ``ClosedImageError`` (a ValueError).
    """

    __slots__ = ("_block", "_finalizer", "_meta", "__weakref__")

    def __init__(self) -> None:
        raise TypeError("make images with Image.new, Image.from_array, Image.from_pil or pixvane.open")

    # -- life -------------------------------------------------------------

    @classmethod
    def _wrap(cls, block: Block, meta: Any = None) -> "Image":
        self = object.__new__(cls)
        self._block = block
        self._meta = meta  # what the file it came from said, kept for save()
        self._finalizer = weakref.finalize(self, block.disown)
        return self

    def _derive(self, block: Block) -> "Image":
        # A result keeps its source's file metadata, as the command's steps do.
        return Image._wrap(block, self._meta)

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
        self._finalizer()
        self._block = None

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
            raise TypeError(f"handle must be an integer (got {handle!r})")
        if not handle or not lib.IsValidDIBHandle(handle):
            raise ValueError(f"handle {handle:#x} names no valid image")
        if own:
            return cls._wrap(Block(lib, handle))
        return cls._made(lib, lib.BlurDIB(handle, 0.0), "from_handle")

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
        self._finalizer.detach()
        block.disown(free=False)
        self._block = None
        return block.handle

    # -- making -----------------------------------------------------------

    @classmethod
    def new(cls, size: Tuple[int, int], colour: Optional[_args.Colour] = None) -> "Image":
        """A new opaque picture of `size` (width, height), black or of `colour`."""
        lib = library()
        w, h = _new_size(size)
        if colour is None:
            return cls._made(lib, lib.AllocDIBHandle(w, h), "new")
        ref = _args.colorref(_args.rgb("colour", colour))
        return cls._made(lib, lib.ImgNewDib(w, h, ref, 0), "new")

    @classmethod
    def from_array(cls, array: Any) -> "Image":
        """A picture from a height x width x 3 (RGB, opaque) or x 4 (RGBA)
        uint8 array, row 0 at the top; any strided view is taken."""
        a = _pixels.check_array(array)
        h, w = int(a.shape[0]), int(a.shape[1])
        _new_size((w, h))
        lib = library()
        image = cls._made(lib, lib.AllocDIBHandle(w, h), "from_array")
        block = image._use()
        try:
            _pixels.fill_from(block, a)
        finally:
            block.release()
        return image

    def to_array(self, mode: str = "RGBA") -> np.ndarray:
        """A new height x width x 4 RGBA array (``mode="RGB"``: x 3, without
        transparency), row 0 at the top. Alpha is 255 - the fourth byte."""
        m = _args.choice("mode", mode, ("RGBA", "RGB"))
        block = self._use()
        try:
            return _pixels.to_rows(block, 3 if m else 4)
        finally:
            block.release()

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
        n = block.width * block.height * 4
        buf = (ctypes.c_uint8 * n).from_address(block.bits)
        weakref.finalize(buf, block.release)
        return np.frombuffer(buf, dtype=np.uint8).reshape(block.height, block.width, 4)

    @classmethod
    def from_pil(cls, picture: Any) -> "Image":
        """A picture from a Pillow image; modes with transparency keep it."""
        mode = picture.mode
        has_alpha = mode in ("RGBA", "LA", "PA", "La", "RGBa") or "transparency" in picture.info
        target = "RGBA" if has_alpha else "RGB"
        if mode != target:
            picture = picture.convert(target)
        return cls.from_array(np.asarray(picture))

    def to_pil(self, mode: str = "RGBA") -> Any:
        """A new Pillow image, "RGBA" or "RGB" (needs Pillow)."""
        from PIL import Image as PILImage

        return PILImage.fromarray(self.to_array(mode), mode)

    def copy(self) -> "Image":
        """A pixel-for-pixel copy."""
        return self._result("copy", lambda lib, h: lib.BlurDIB(h, 0.0))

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

    # -- calling the library ------------------------------------------------

    def _result(self, what: str, call: Any, keep_transparency: bool = False) -> "Image":
        """Runs call(lib, handle) and takes the new handle it gives."""
        block = self._use()
        try:
            out = adopt(block.lib, call(block.lib, block.handle), what, block)
            if keep_transparency:
                _pixels.carry_transparency(block, out)
        finally:
            block.release()
        return self._derive(out)

    def _histogram(self, what: str, call: Any) -> "Image":
        # The library gives nothing for a picture with nothing to spread (one
        # luma level); the command leaves such a picture as it is.
        block = self._use()
        try:
            lib = block.lib
            handle = call(lib, block.handle)
            if not handle and _single_luma(block):
                handle = lib.BlurDIB(block.handle, 0.0)
                return self._derive(adopt(lib, handle, what))
            out = adopt(lib, handle, what, block)
            _pixels.carry_transparency(block, out)
        finally:
            block.release()
        return self._derive(out)

    # -- tone and colour ----------------------------------------------------

    def light(self, brightness: int = 0, contrast: int = 0) -> "Image":
        """Brightness (levels added to the middle level 128) and contrast
        (percent slope change around 128; -100 flattens)."""
        b = _args.integer("brightness", brightness)
        c = _args.integer("contrast", contrast)
        return self._result("light", lambda lib, h: lib.Light(h, b, c), True)

    def gamma(self, gamma: float) -> "Image":
        """Gamma correction: above 1 lightens, below 1 darkens."""
        g = _args.real("gamma", gamma, 0.0, math.inf)
        if not _args.float32(g) > 0:
            raise ValueError(f"gamma must be above 0 as a 32-bit float, from about 1.4e-45 (got {gamma!r})")
        return self._result("gamma", lambda lib, h: lib.Gamma(h, g), True)

    def colorize(self, hue: float = 0.0, saturation: float = 100.0) -> "Image":
        """Turns the hue by `hue` degrees (-360 to 360) and scales the saturation
        to `saturation` percent (0 greys, 100 keeps; up to 200). The library
        counts 256 hue steps a turn and saturation in 1/128 steps."""
        deg = _args.real("hue", hue, -360.0, 360.0)
        sat = _args.real("saturation", saturation, 0.0, 200.0)
        steps = _args.llround(deg * 256.0 / 360.0)
        shift = steps % 256
        factor = min(255, _args.llround(sat * 128.0 / 100.0))
        return self._result("colorize", lambda lib, h: lib.Colorize(h, shift, factor), True)

    def gray(self) -> "Image":
        """Grey by luma (0.299 R + 0.587 G + 0.114 B, truncated)."""
        return self._result("gray", lambda lib, h: lib.ConvertToGray(h), True)

    grey = gray

    def equalize(self) -> "Image":
        """Histogram equalisation of luma, keeping colour. A picture of one
        luma level comes back as a copy."""
        return self._histogram("equalize", lambda lib, h: lib.HistogramEqualize(h))

    def normalize(self) -> "Image":
        """Stretches luma between the levels that cut off 1 % at each end. A
        picture of one luma level comes back as a copy."""
        return self._histogram("normalize", lambda lib, h: lib.HistogramNormalize(h))

    def stretch(self, mode: str = "luma") -> "Image":
        """Min-max stretch: "luma" keeps colour, "rgb" one range for all three
        channels, "channels" each its own. A picture of one level comes back
        as a copy."""
        m = (0, 1, 2)[_args.choice("mode", mode, ("luma", "rgb", "channels"))]
        return self._histogram("stretch", lambda lib, h: lib.HistogramStretch(h, m))

    def redeye(self, at: _args.Position, size: Tuple[int, int]) -> None:
        """Lowers the red of strongly red pixels in the area at `at` (its
        top-left corner) of `size` (width, height), in place. The area must
        lie inside the picture."""
        block = self._use()
        try:
            x, y = _args.position("at", at)
            w, h = _area_size(size, block)
            if x < 0 or y < 0 or x + w > block.width or y + h > block.height:
                raise ValueError(
                    f"the area at ({x}, {y}) of {w} x {h} reaches outside the {block.width} x {block.height} picture"
                )
            rect = _area_from_top(block, x, y, w, h)
            if not block.lib.DeRedEye(block.handle, ctypes.byref(rect)):
                raise RuntimeError("redeye: the library refused the area")
        finally:
            block.release()

    # -- filters and effects ------------------------------------------------

    def filter(self, kernel: Kernel, divisor: Optional[int] = None, offset: int = 0) -> "Image":
        """Convolution with a square kernel laid on as written (its first row
        over the pixels above), not mirrored; pixels past the edges repeat
        the edge. Each sum is divided by `divisor` (default: the weights'
        sum when above 0, else none; 0 divides by nothing), then `offset` is
        added and the result clamped to 0..255."""
        k = _kernel(kernel)
        n = k.shape[0]
        total = int(k.sum(dtype=np.int64))
        d = (total if total > 0 else 0) if divisor is None else _args.integer("divisor", divisor)
        if divisor is None and d > _args.INT32_MAX:
            raise ValueError(f"the kernel's weights sum to {d}; give a divisor up to {_args.INT32_MAX}")
        o = _args.integer("offset", offset)
        # Kernel rows follow stored rows, whose first is the picture's bottom.
        weights = np.ascontiguousarray(k[::-1], dtype=np.int32)
        ptr = weights.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        return self._result("filter", lambda lib, h: lib.DIBFilter(h, ptr, n, d, o), True)

    def blur(self, sigma: float = 1.0) -> "Image":
        """Moving-average blur with a window of about 5 x sigma (0 to 10; 0 copies).
        Transparency is blurred with the colours."""
        s = _args.real("sigma", sigma, 0.0, 10.0)
        return self._result("blur", lambda lib, h: lib.BlurDIB(h, s))

    def sharpen(self, sigma: float = 2.0) -> "Image":
        """Unsharp masking against a blur at sigma / 2 (0 to 20)."""
        s = _args.real("sigma", sigma, 0.0, 20.0)
        return self._result("sharpen", lambda lib, h: lib.SharpDIB(h, s))

    def emboss(self, strength: int = 1) -> "Image":
        """Grey relief of horizontal brightness steps; negative turns it."""
        s = _args.integer("strength", strength)
        return self._result("emboss", lambda lib, h: lib.Emboss(h, s), True)

    def mosaic(self, block: int = 8) -> "Image":
        """Square blocks of `block` pixels, from the top-left corner, of their
        mean colour."""
        size = _args.integer("block", block, 1)
        b = self._use()
        try:
            lib = b.lib
            # The library's blocks start at the bottom row; turning the
            # picture over around the call starts them at the top.
            if b.height % size == 0:
                return self._derive(adopt(lib, lib.Mosiac(b.handle, size), "mosaic"))
            turned = self._derive(adopt(lib, lib.FlipDIB(b.handle, 0), "mosaic"))
        finally:
            b.release()
        with turned:
            with turned._result("mosaic", lambda lib, h: lib.Mosiac(h, size)) as blocks:
                return blocks._result("mosaic", lambda lib, h: lib.FlipDIB(h, 0))

    def wind(self, strength: int = 10, direction: str = "right", random: bool = False) -> "Image":
        """Smears every row with a fading trail of `strength` pixels towards
        `direction` ("right" or "left"). With `random` each row draws its
        length up to `strength`; the generator starts afresh for every call,
        so the same call gives the same picture (as the command does)."""
        d = _args.choice("direction", direction, ("right", "left"))
        s = _args.integer("strength", strength, 1 if random else 0)
        if not random:
            return self._result("wind", lambda lib, h: lib.Windy(h, s, d, 1))
        return self._result("wind", lambda lib, h: _on_fresh_thread(lambda: lib.Windy(h, s, d, 0)))

    # -- geometry -----------------------------------------------------------

    def crop(self, size: Tuple[int, int], at: _args.Position = (0, 0)) -> "Image":
        """The area of `size` (width, height) whose top-left corner is `at`;
        an area running past the right or bottom edge is cut there."""
        block = self._use()
        try:
            x, y = _args.position("at", at)
            w, h = _area_size(size, block)
            if not (0 <= x < block.width and 0 <= y < block.height):
                raise ValueError(f"the corner ({x}, {y}) lies outside the {block.width} x {block.height} picture")
            w, h = min(w, block.width - x), min(h, block.height - y)
            rect = _area_from_top(block, x, y, w, h)
            out = adopt(block.lib, block.lib.ClipDIB(block.handle, ctypes.byref(rect)), "crop")
        finally:
            block.release()
        return self._derive(out)

    def flip(self, mode: str = "upside-down") -> "Image":
        """Upside down ("upside-down") or left to right ("mirror")."""
        m = _args.choice("mode", mode, ("upside-down", "mirror"))
        return self._result("flip", lambda lib, h: lib.FlipDIB(h, m))

    def rotate(self, degrees: int = 90) -> "Image":
        """Quarter turns clockwise as the picture is seen; a multiple of 90,
        negative turns anticlockwise."""
        d = _args.integer("degrees", degrees)
        if d % 90:
            raise ValueError(f"degrees must be a multiple of 90 (got {d})")
        turns = (d // 90) % 4
        if turns == 0:
            return self.copy()
        if turns == 2:
            with self.flip("upside-down") as upside_down:
                return upside_down.flip("mirror")
        out = self._result("rotate", lambda lib, h: lib.Rotate90(h))
        for _ in range(turns - 1):
            with out:
                out = out._result("rotate", lambda lib, h: lib.Rotate90(h))
        return out

    def resize(
        self, size: _args.Size, mode: str = "stretch", background: _args.Colour = "#000000"
    ) -> "Image":
        """Scales to `size`: (width, height); (width, None) or (None, height)
        keeps the proportions; or "WxH", "Wx", "xH", "N%". `mode` "stretch"
        (bilinear), "fit" (proportions kept, centred on `background`) or
        "nearest" (nearest neighbour)."""
        m = _args.choice("mode", mode, ("stretch", "fit", "nearest"))
        colour = _args.colorref(_args.rgb("background", background))
        block = self._use()
        try:
            w, h = _args.size("size", size, block.width, block.height)
        finally:
            block.release()
        if m == 0:
            return self._result("resize", lambda lib, hd: lib.BilinearInterpolation(hd, w, h))
        if m == 1:
            return self._result("resize", lambda lib, hd: lib.ResampleDIB(hd, w, h, 3, colour))
        return self._result("resize", lambda lib, hd: lib.QuickResample(hd, w, h))

    # -- compositing --------------------------------------------------------

    def _mix(self, overlay: "Image", at: _args.Position, call: Any) -> None:
        if not isinstance(overlay, Image):
            raise TypeError(f"image must be a pixvane.Image (got {type(overlay).__name__})")
        x, y = _args.position("at", at)
        dest = self._use()
        try:
            src = overlay._use()
            try:
                overlaps = x < dest.width and x + src.width > 0 and y < dest.height and y + src.height > 0
                if not overlaps:
                    return
                # The overlay's first stored row is its bottom: the row of
                # dest it lands on puts its top at y from dest's top.
                row = max(_args.INT32_MIN, min(_args.INT32_MAX, dest.height - y - src.height))
                if not call(dest.lib, src.handle, dest.handle, x, row):
                    raise RuntimeError("the library refused to lay the image on")
            finally:
                src.release()
        finally:
            dest.release()

    def paste(self, image: "Image", at: _args.Position = (0, 0)) -> None:
        """Lays `image` on with its top-left corner at `at`, covering what is
        under it (transparency included), in place."""
        self._mix(image, at, lambda lib, s, d, x, y: lib.DIBMixingOverWrite(s, d, x, y))

    def colorkey(self, image: "Image", key: _args.Colour, at: _args.Position = (0, 0)) -> None:
        """Lays `image` on, leaving out its pixels of colour `key` (within the
        upper 4 bits of red, green and blue), in place."""
        k = _args.rgb("key", key)
        self._mix(image, at, lambda lib, s, d, x, y: lib.DIBMixingWithColorKey(s, d, x, y, k))

    def blend(self, image: "Image", at: _args.Position = (0, 0)) -> None:
        """Lays `image` on through its transparency, in place: opaque pixels
        cover, transparent ones let this picture through. The library
        divides by 256, so levels may come out one below (255 as 254)."""
        self._mix(image, at, lambda lib, s, d, x, y: lib.DIBMixingWithAlphaBlend(s, d, x, y))

    # -- files and GDI ------------------------------------------------------

    @property
    def info(self) -> dict:
        """What the file the picture was read from said (format, orientation,
        grey, ...); empty for a picture made otherwise."""
        return dict(self._meta.info) if self._meta is not None else {}

    def save(
        self,
        path: PathLike,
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
        """Writes the picture as the command writes its outputs, with its
        options: `format` ("png", "jpg", "bmp", "webp", "tif"; default from
        the name), JPEG/WebP `quality`, PNG `compression`, `progressive` JPEG,
        `lossless` WebP, `strip` (no ICC profile or EXIF kept from the file
        it was read from), the JPEG `background` under transparency. The
        file is written to a temporary beside it and renamed when complete;
        with ``overwrite=False`` an existing file raises FileExistsError.
        """
        from .files import save

        save(self, path, format, quality, compression, progressive, lossless, strip, background, overwrite)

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
            raise OSError(f"cannot write {os.fspath(path)!s}")

    def to_bitmap(self, top_down: bool = False) -> "Bitmap":
        """A new screen-compatible GDI bitmap of the picture. With `top_down`
        the library's first stored row (the picture's bottom) is the bitmap's
        top row."""
        from .gdi import Bitmap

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
        from .gdi import Bitmap

        if not isinstance(bitmap, Bitmap):
            raise TypeError(f"bitmap must be a pixvane.Bitmap (got {type(bitmap).__name__})")
        lib = bitmap.lib
        handle = lib.GetHandleFormBitmap(bitmap.handle)
        if not handle:
            raise ValueError("from_bitmap: GDI cannot deliver this bitmap's pixels (or its size is out of range)")
        return cls._made(lib, handle, "from_bitmap")


if TYPE_CHECKING:
    from .gdi import Bitmap


def _new_size(size: Tuple[int, int]) -> Tuple[int, int]:
    width, height = _args.parts("size", size, 2, "(width, height)")
    w = _args.integer("width", width, 1)
    h = _args.integer("height", height, 1)
    if w * h > _args.MAX_PIXELS:
        raise ValueError(f"size {w} x {h} is too large for the library (at most {_args.MAX_PIXELS} pixels)")
    return w, h


def _area_size(size: Tuple[int, int], block: Block) -> Tuple[int, int]:
    return _args.size("size", size, block.width, block.height)


def _area_from_top(block: Block, x: int, y: int, w: int, h: int) -> RECT:
    # Rows from the top to stored rows (bottom first): the area's top row y
    # is stored row height - 1 - y.
    return RECT(x, block.height - y - h, x + w, block.height - y)


def _single_luma(block: Block) -> bool:
    grey = adopt(block.lib, block.lib.ConvertToGray(block.handle), "histogram")
    try:
        g = _pixels.words(grey)
        return bool(np.all((g & 0xFF) == (g.flat[0] & 0xFF)))
    finally:
        grey.disown()


def _kernel(kernel: Kernel) -> np.ndarray:
    try:
        k = np.asarray(kernel)
    except Exception as e:  # noqa: BLE001
        raise ValueError("kernel must be a non-empty square table of whole numbers") from e
    if k.ndim != 2 or k.shape[0] != k.shape[1] or k.shape[0] < 1:
        raise ValueError(f"kernel must be a non-empty square table (got shape {k.shape})")
    if k.shape[0] > 4096:
        raise ValueError(f"kernel must be at most 4096 x 4096 (got {k.shape[0]})")
    if k.dtype.kind not in "iub":
        raise TypeError(f"kernel weights must be whole numbers (got {k.dtype})")
    k = k.astype(np.int64)
    if k.size and (k.min() < _args.INT32_MIN or k.max() > _args.INT32_MAX):
        raise ValueError(f"kernel weights must be between {_args.INT32_MIN} and {_args.INT32_MAX}")
    return k


def _on_fresh_thread(work: Any) -> Any:
    # The library's random generator is per thread and starts at 1 in each:
    # a fresh thread makes a random wind the same every time.
    result: list = [None]
    error: list = []

    def run() -> None:
        try:
            result[0] = work()
        except BaseException as e:  # noqa: BLE001 - handed back to the caller
            error.append(e)

    t = threading.Thread(target=run, name="pixvane-wind")
    t.start()
    t.join()
    if error:
        raise error[0]
    return result[0]
