"""Geometry and resampling: pixels move whole, transparency included."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Tuple

from . import _area, _args, _pixels
from ._block import adopt

if TYPE_CHECKING:
    from .image import Image

# Resize filters: ResampleDIBFiltered's by number (pixvane.h's PIXVANE_FILTER_BOX
# ... PIXVANE_FILTER_LANCZOS3), then the library's exact bilinear and
# nearest-neighbour scalers, as the command's --filter lists them.
FILTERS = ("box", "triangle", "catrom", "mitchell", "lanczos3", "bilinear", "nearest")
ANTIALIASED = 5
DEFAULT_FILTER = FILTERS.index("lanczos3")
# ResampleDIBFiltered's flags: pixvane.h's PIXVANE_RESAMPLE_TRANSPARENCY and _LINEAR.
RESAMPLE_TRANSPARENCY = 1
RESAMPLE_LINEAR = 2


class GeometryMethods:
    """crop, flip, rotate, resize."""

    __slots__ = ()

    def crop(self, size: Tuple[int, int], at: _args.Position = (0, 0)) -> "Image":
        """The area of `size` (width, height) whose top-left corner is `at`;
        an area running past the right or bottom edge is cut there."""
        block = self._use()
        try:
            x, y = _args.position("at", at)
            w, h = _area.area_size(size, block)
            if not (0 <= x < block.width and 0 <= y < block.height):
                raise ValueError(f"the corner ({x}, {y}) lies outside the {block.width} x {block.height} picture")
            w, h = min(w, block.width - x), min(h, block.height - y)
            rect = _area.area_from_top(block, x, y, w, h)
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
        self,
        size: _args.Size,
        mode: str = "stretch",
        background: _args.Colour = "#000000",
        *,
        filter: str = "lanczos3",
        linear: bool = False,
    ) -> "Image":
        """Scales to `size`: (width, height); (width, None) or (None, height)
        keeps the proportions; or "WxH", "Wx", "xH", "N%".

        `mode` "stretch" goes through `filter`: "box", "triangle", "catrom",
        "mitchell" or "lanczos3" (antialiased: a shrink averages every pixel
        it covers; colours are weighted by opacity when the picture has any
        transparency; with `linear`, in linear light), or the exact
        "bilinear" or "nearest". `mode` "fit" keeps the proportions, centred
        on `background`; "nearest" is nearest neighbour. A filter other than
        the default with another mode, or `linear` where it has no effect,
        raises ValueError."""
        m = _args.choice("mode", mode, ("stretch", "fit", "nearest"))
        f = _args.choice("filter", filter, FILTERS)
        colour = _args.colorref(_args.rgb("background", background))
        if m != 0 and f != DEFAULT_FILTER:
            raise ValueError(f"filter applies to mode 'stretch' only (got mode {_args.brief(mode)}, filter {_args.brief(filter)})")
        if linear and (m != 0 or f >= ANTIALIASED):
            raise ValueError("linear applies to the antialiasing filters with mode 'stretch' only")
        block = self._use()
        try:
            w, h = _args.size("size", size, block.width, block.height)
            lib, hd = block.lib, block.handle
            if m == 1:
                made = lib.ResampleDIB(hd, w, h, 3, colour)
            elif m == 2 or f == ANTIALIASED + 1:
                made = lib.QuickResample(hd, w, h)
            elif f == ANTIALIASED:
                made = lib.BilinearInterpolation(hd, w, h)
            else:
                flags = (RESAMPLE_TRANSPARENCY if _pixels.has_transparency(block) else 0) | (
                    RESAMPLE_LINEAR if linear else 0
                )
                made = lib.ResampleDIBFiltered(hd, w, h, f, flags)
            out = adopt(lib, made, "resize", block)
        finally:
            block.release()
        # "fit" lays the picture on its background: a colour one makes it colour.
        return self._derive(out, None if m != 1 or _args.is_grey(colour) else False)
