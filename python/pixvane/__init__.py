"""Pixvane for Python: the image library's operations on numpy arrays,
Pillow images and image files, and batches on a Dask cluster.

    >>> import pixvane
    >>> with pixvane.Image.new((640, 480), "#336699") as im:
    ...     out = im.gray().blur(2)
    >>> out.mode, out.to_array().shape
    ('L', (480, 640))

``dir(pixvane)`` lists what the package offers (``__all__``, and the
``dask`` module, imported on first use); the names it uses inside stay out
of it.
"""

from __future__ import annotations

import ctypes as _ctypes
from typing import Any, List, Optional, Sequence, Tuple

from . import _args
from ._block import ClosedImageError, blocks_created, live_blocks
from ._lib import RECT, Library, library, load_library
from .gdi import Bitmap
from .files import FileMetadata, open, thumbnail
from .image import Image

__all__ = [
    "Image",
    "open",
    "thumbnail",
    "FileMetadata",
    "Bitmap",
    "ClosedImageError",
    "Library",
    "load_library",
    "library",
    "live_blocks",
    "blocks_created",
    "rgb_to_hsl",
    "hsl_to_rgb",
    "rect_in_rect",
    "is_valid_handle",
    "set_thread_count",
    "thread_count",
    "set_max_pixels",
    "max_pixels",
]

__version__ = "0.1.0"


def rgb_to_hsl(colour: _args.Colour) -> Tuple[int, int, int]:
    """A colour, "#rrggbb" or (r, g, b), to the library's 8-bit (hue,
    saturation, lightness): each 0..255, hue 256 steps a turn (0 red, 85
    green, 170 blue); greys get hue 170."""
    word = library().RGBtoHSL(_args.rgb("colour", colour))
    return (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF


def hsl_to_rgb(hsl: Sequence[int]) -> Tuple[int, int, int]:
    """The library's 8-bit (hue, saturation, lightness) back to (r, g, b)."""
    parts = _args.parts("hsl", hsl, 3, "(hue, saturation, lightness)")
    h, s, l = (_args.integer(n, v, 0, 255) for n, v in zip(("hue", "saturation", "lightness"), parts))
    word = library().HSLtoRGB((h << 16) | (s << 8) | l)
    return (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF


def _rect(name: str, r: Sequence[int]) -> RECT:
    parts = _args.parts(name, r, 4, "(left, top, right, bottom)")
    return RECT(*(_args.integer(f"{name}[{i}]", v) for i, v in enumerate(parts)))


def rect_in_rect(inner: Sequence[int], outer: Sequence[int]) -> bool:
    """True when `inner` (left, top, right, bottom) is non-empty and lies
    wholly inside `outer`, shared edges allowed."""
    a, b = _rect("inner", inner), _rect("outer", outer)
    return bool(library().IsRectInRect(_ctypes.byref(a), _ctypes.byref(b)))


def is_valid_handle(handle: int) -> bool:
    """True when `handle` names a usable DIB block."""
    return bool(handle) and bool(library().IsValidDIBHandle(handle))


def set_thread_count(count: int) -> int:
    """Sets how many threads the library's calls may use in all, and gives
    the previous setting. 1 runs every call on its caller's thread alone; 0
    (the default) one thread per core this process may run on; above 256
    acts as 256. Results are the same bytes for every count. The setting
    is the loaded library's, shared by every thread."""
    n = _args.integer("count", count, 0)
    return int(library().PixvaneSetThreadCount(n))


def thread_count() -> int:
    """The thread count in force: the setting, or for 0 the number of cores
    this process may run on (at least 1)."""
    return int(library().PixvaneGetThreadCount())


def set_max_pixels(limit: Optional[int]) -> int:
    """Sets the pixel cap of reading files (``open``) and of batch jobs, as
    the command's ``--max-pixels``: a picture whose headers ask for more
    pixels, or a step whose result would have more, is refused before
    anything is allocated for it (``open`` raises OSError saying so, a job
    fails with that message). None or 0 leaves only the library's own limit
    (536,870,900 pixels, 2 GB); the default is the command's, 178,956,970,
    Pillow's decompression-bomb threshold. Gives the previous cap in force.
    The setting is this process's; ``pixvane.dask.process`` hands it to its
    workers. Operations on images in memory are held only by the library's
    limit, as in Pillow."""
    from . import _files

    n = _args.pixel_cap("limit", limit)
    c = _files.files_library()
    previous = int(c.PixvaneGetMaxPixels())
    c.PixvaneSetMaxPixels(n)
    return previous


def max_pixels() -> int:
    """The pixel cap in force (see ``set_max_pixels``): the setting, or the
    library's own limit when there is none."""
    from . import _files

    return int(_files.files_library().PixvaneGetMaxPixels())


# Submodules offered by name, imported when first used: pixvane.dask needs
# the distributed package only when a batch runs.
_LAZY = ("dask",)


def __getattr__(name: str) -> Any:
    if name in _LAZY:
        import importlib

        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> List[str]:
    return sorted([*__all__, *_LAZY, "__version__"])
