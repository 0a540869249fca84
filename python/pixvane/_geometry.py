"""Geometry and resampling: pixels move whole, transparency included."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Tuple

from . import _area, _args
from ._block import adopt

if TYPE_CHECKING:
    from .image import Image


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



