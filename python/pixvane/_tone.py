"""Tone and colour: methods that compute each pixel from itself, keeping
the input's transparency as the command's steps do."""

from __future__ import annotations

import ctypes
import math
from typing import TYPE_CHECKING, Tuple

from . import _area, _args

if TYPE_CHECKING:
    from .image import Image


class ToneMethods:
    """light, gamma, colorize, gray, equalize, normalize, stretch, redeye."""

    __slots__ = ()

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
            raise ValueError(f"gamma must be above 0 as a 32-bit float, from about 1.4e-45 (got {_args.brief(gamma)})")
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
        return self._result("gray", lambda lib, h: lib.ConvertToGray(h), True, grey=True)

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
            w, h = _area.area_size(size, block)
            if x < 0 or y < 0 or x + w > block.width or y + h > block.height:
                raise ValueError(
                    f"the area at ({x}, {y}) of {w} x {h} reaches outside the {block.width} x {block.height} picture"
                )
            rect = _area.area_from_top(block, x, y, w, h)
            if not block.lib.DeRedEye(block.handle, ctypes.byref(rect)):
                raise RuntimeError("redeye: the library refused the area")
        finally:
            block.release()



