"""Compositing: another image laid on this one, in place, at a position
from the top-left corners of both."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from . import _args, _pixels

if TYPE_CHECKING:
    from .image import Image


class CompositeMethods:
    """paste, colorkey, blend."""

    __slots__ = ()

    def _mix(self, overlay: "Image", at: _args.Position, call: Any) -> None:
        from .image import Image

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
                self._grey = self._grey and overlay._grey
                if not overlay._flags & _pixels.OPAQUE:
                    self._flags &= ~_pixels.OPAQUE  # its transparency may be laid on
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



