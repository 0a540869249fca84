"""Neighbourhood filters and effects."""

from __future__ import annotations

import ctypes
import threading
from typing import TYPE_CHECKING, Any, Optional, Sequence, Union

import numpy as np

from . import _args
from ._block import adopt

Kernel = Union[Sequence[Sequence[int]], np.ndarray]

if TYPE_CHECKING:
    from .image import Image


class FilterMethods:
    """filter, blur, sharpen, emboss, mosaic, wind."""

    __slots__ = ()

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
