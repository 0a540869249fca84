"""GDI bitmaps: the library's interchange with Windows drawing code.

On Linux the library brings its own small GDI; the same calls work there.
"""

from __future__ import annotations

import os
import weakref
from typing import Optional, Union

from . import _args
from ._lib import Library, library

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Bitmap"]


class Bitmap:
    """A GDI bitmap handle (HBITMAP). An owned bitmap is released with
    DeleteObject on ``close()``, at the end of a ``with`` block, or when
    garbage-collected."""

    __slots__ = ("lib", "_handle", "_finalizer", "__weakref__")

    def __init__(self, handle: int, own: bool = False, *, lib: Optional[Library] = None) -> None:
        if not isinstance(handle, int) or isinstance(handle, bool) or not handle:
            raise ValueError(f"handle must be a nonzero HBITMAP (got {_args.brief(handle)})")
        self.lib = lib or library()
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, self.lib.DeleteObject, handle) if own else None

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError("the bitmap is closed")
        return self._handle

    def close(self) -> None:
        """Releases an owned bitmap; a borrowed one is only forgotten."""
        if self._finalizer is not None:
            self._finalizer()
        self._handle = None

    def __enter__(self) -> "Bitmap":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def save(self, path: PathLike) -> None:
        """Writes the bitmap as a .bmp file at its own depth: a DIB section's
        bits as GDI holds them, a device bitmap's (such as ``Image.to_bitmap``
        gives) as GDI hands them out, bottom row first. An existing file is
        replaced only once the new one is complete. Raises OSError when the
        bitmap cannot be read or the file cannot be written."""
        from ._files import encode, shown

        if not self.lib.SaveBitmap(self.handle, encode(path)):
            raise OSError(f"cannot save the bitmap to {shown(path)} (not a bitmap GDI can read, or the file cannot be written)")
