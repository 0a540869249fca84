"""Geometry and resampling: pixels move whole, transparency included."""

from __future__ import annotations

import ctypes
import re
from typing import TYPE_CHECKING, NamedTuple, Optional, Tuple

from . import _area, _args, _pixels
from ._block import Block, adopt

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
        mode: Optional[str] = None,
        background: _args.Colour = "#000000",
        *,
        filter: str = "lanczos3",
        linear: bool = False,
        pad: bool = False,
        crop: bool = False,
    ) -> "Image":
        """Scales to `size`, as the command's resize does. A string is the
        command's size word: "WxH" fits inside the box keeping the
        proportions, "WxH!" stretches to it, "WxH^" fills it; ">" after any
        of them (or after "Wx", "xH") only shrinks, "<" only enlarges, and
        leaves any other picture as it is; "Wx", "xH" set one side, "N%"
        scales both. A tuple (width, height) is that exact size, as in
        Pillow; (width, None) or (None, height) keeps the proportions.

        `filter` is "box", "triangle", "catrom", "mitchell" or "lanczos3"
        (antialiased: a shrink averages every pixel it covers; colours are
        weighted by opacity when the picture has any transparency; with
        `linear`, in linear light), or the exact "bilinear" or "nearest".
        `pad` lays the result centred on the whole box in `background`,
        `crop` cuts it to the box around its centre; an odd pixel of
        difference lies on the right or at the bottom. A tuple, whose exact
        size would leave nothing to pad or cut, is then fitted inside the box
        (`pad`, as Pillow's ImageOps.pad) or fills it (`crop`, as
        ImageOps.fit). `mode` holds the old
        spellings: "stretch" is "WxH!", "fit" is pad=True, "nearest" is
        filter="nearest"."""
        m = None if mode is None else _args.choice("mode", mode, MODES)
        f = _args.choice("filter", filter, FILTERS)
        colour = _args.colorref(_args.rgb("background", background))
        if m == MODES.index("nearest"):
            if f not in (DEFAULT_FILTER, NEAREST):
                raise ValueError(f"mode 'nearest' is the old spelling of filter 'nearest' (got filter {filter!r})")
            f = NEAREST
        pad = bool(pad) or m == MODES.index("fit")
        if linear and f >= ANTIALIASED:
            raise ValueError(f"linear works with the five antialiasing filters, not with {FILTERS[f]!r}")
        block = self._use()
        try:
            plan = _plan(size, block.width, block.height, m == MODES.index("stretch"), pad, crop)
            box_w, box_h = plan.box
            if (pad or crop) and not (box_w and box_h):
                raise ValueError(f"{'pad' if pad else 'crop'} needs both sides of the box (got {size!r})")
            w, h = (plan.width, plan.height)
            out_w, out_h = w, h
            if pad:
                out_w, out_h = max(out_w, box_w), max(out_h, box_h)
            if crop:
                out_w, out_h = min(out_w, box_w), min(out_h, box_h)
            for what, (a, b) in (("size", (w, h)), ("size with pad", (out_w, out_h))):
                if a > _args.INT32_MAX or b > _args.INT32_MAX or a * b > _args.MAX_PIXELS:
                    raise ValueError(f"{what} {a} x {b} is too large for the library (at most {_args.MAX_PIXELS} pixels)")
            lib, hd = block.lib, block.handle
            if not plan.resample:
                made = lib.QuickResample(hd, w, h)  # the same size: a copy of the bytes
            elif f == NEAREST:
                made = lib.QuickResample(hd, w, h)
            elif f == ANTIALIASED:
                made = lib.BilinearInterpolation(hd, w, h)
            else:
                flags = (RESAMPLE_TRANSPARENCY if _pixels.has_transparency(block) else 0) | (
                    RESAMPLE_LINEAR if linear else 0
                )
                made = lib.ResampleDIBFiltered(hd, w, h, f, flags)
            out = _to_box(adopt(lib, made, "resize", block), out_w, out_h, colour)
        finally:
            block.release()
        # --pad lays the picture on its background: a colour one makes it colour.
        return self._derive(out, None if not pad or _args.is_grey(colour) else False)


MODES = ("stretch", "fit", "nearest")
NEAREST = FILTERS.index("nearest")
# A side that follows the proportions is at most this (the command's cap on
# a planned side, far past any picture).
FOLLOW_CAP = 10**12


class _Plan(NamedTuple):
    width: int
    height: int
    resample: bool  # False: left as it is
    box: Tuple[int, int]  # both sides of the box, or 0 where there is none


def _proportional(a: int, b: int, c: int) -> int:
    """a x b / c rounded to nearest, halves up, within 1 .. FOLLOW_CAP."""
    return min(FOLLOW_CAP, max(1, (2 * a * b + c) // (2 * c)))


def _plan(size: object, width: int, height: int, stretch: bool, pad: bool, crop: bool) -> _Plan:
    """The command's size word, or a tuple, for a picture of width x height."""
    if not isinstance(size, str):
        w, h = _args.size("size", size, width, height)
        if None in tuple(size):  # type: ignore[arg-type]
            return _Plan(w, h, True, (0, 0))
        size = f"{w}x{h}" + ("" if pad else "^" if crop else "!")
    text = size.strip()
    m = re.fullmatch(r"(\d*)[xX](\d*)([!^]?)([<>]?)|(\d*)[xX](\d*)([<>])([!^])", text)
    if not m or text.endswith("%"):
        w, h = _args.size("size", text, width, height)  # N%, and its messages
        return _Plan(w, h, True, (0, 0))
    g = m.groups()
    bw, bh, fit, only = (g[0], g[1], g[2], g[3]) if g[0] is not None else (g[4], g[5], g[7], g[6])
    if not (bw or bh) or (bw and int(bw) < 1) or (bh and int(bh) < 1):
        raise ValueError(f"size {size!r} is not a size (sides of 1 or more)")
    box_w, box_h = int(bw or 0), int(bh or 0)
    if fit and not (box_w and box_h):
        raise ValueError(f"size {size!r}: ! and ^ need both sides")
    if stretch and fit == "^":
        raise ValueError(f"mode 'stretch' is the old spelling of 'WxH!', which cannot go with {size!r}")
    if stretch and box_w and box_h:
        fit = "!"
    larger = (box_w and width > box_w) or (box_h and height > box_h)
    smaller = (not box_w or width < box_w) and (not box_h or height < box_h)
    if (only == ">" and not larger) or (only == "<" and not smaller):
        return _Plan(width, height, False, (box_w, box_h))
    if box_w and box_h and fit != "!":
        # The side whose scale is the smaller (a fit) or the larger (a fill).
        by_width = box_w * height <= box_h * width if fit != "^" else box_h * width <= box_w * height
        if by_width:
            box = box_w, 0
        else:
            box = 0, box_h
    else:
        box = box_w, box_h
    w = box[0] or _proportional(width, box[1], height)
    h = box[1] or _proportional(height, box[0], width)
    return _Plan(w, h, True, (box_w, box_h))


def _to_box(block: Block, width: int, height: int, colour: int) -> Block:
    """The picture cut to width x height around its centre where it is
    larger, laid centred on the colour where it is smaller (the odd pixel
    right and at the bottom), its pixels copied whole; the block itself when
    it is that size already (otherwise it is freed)."""
    lib = block.lib
    try:
        cut_w, cut_h = min(width, block.width), min(height, block.height)
        if (cut_w, cut_h) != (block.width, block.height):
            rect = _area.area_from_top(block, (block.width - cut_w) // 2, (block.height - cut_h) // 2, cut_w, cut_h)
            cut = adopt(lib, lib.ClipDIB(block.handle, ctypes.byref(rect)), "resize", block)
            block.disown()
            block = cut
        if (width, height) == (block.width, block.height):
            return block
        out = adopt(lib, lib.ImgNewDib(width, height, colour, 0), "resize", block)
    except BaseException:
        block.disown()
        raise
    left, top = (width - block.width) // 2, (height - block.height) // 2
    # Stored rows run bottom first: the picture's last stored row lies `top`
    # rows below the box's last.
    bottom = height - top - block.height
    _pixels.words(out)[bottom : bottom + block.height, left : left + block.width] = _pixels.words(block)
    block.disown()
    return out
