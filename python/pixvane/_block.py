"""Ownership of one DIB handle: freed exactly once, never while in use.

A block is freed when its owner lets go (``Image.close()`` or garbage
collection) and no call and no pixel view still uses it. Calls and views
take a use for their length, so closing an image on one thread while another
works on it, or while a numpy view of its pixels lives, frees it only once
the last user is done.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Any, Callable, Optional, Tuple

from ._lib import Library

_lock = threading.Lock()
_live = 0
_created = 0
_held: set = set()  # (library, handle) of every block held, so none gets two owners


def live_blocks() -> int:
    """Number of DIB handles the binding holds: made (or adopted) and not yet freed."""
    return _live


def blocks_created() -> int:
    """Number of DIB handles the binding has taken charge of since it was loaded."""
    return _created


class ClosedImageError(ValueError):
    """An operation on an image that has been closed (or detached)."""


class _Size(threading.local):
    """The two words the library writes a block's size into, made once a
    thread: every result of a call comes through here."""

    def __init__(self) -> None:
        self.width, self.height = ctypes.c_int32(), ctypes.c_int32()
        self.refs = ctypes.byref(self.width), ctypes.byref(self.height)


_size = _Size()


class Block:
    """One DIB handle and the address of its pixels."""

    __slots__ = ("lib", "handle", "width", "height", "bits", "_users", "_owned", "_freed", "_free")

    def __init__(self, lib: Library, handle: int) -> None:
        self._free: Optional[Callable[[int], Any]] = None
        self.lib = lib
        self.handle = handle
        # The block stays locked for its life: on Windows that pins the
        # address; on Linux blocks never move.
        if not lib.GlobalLock(handle):
            raise ValueError("the handle names no memory block")
        # The library says where the pixels are (byte 40, whatever the
        # header's biSize holds) and for what size, after checking that the
        # block is that long: no view can then reach past the block.
        size = _size
        bits = lib.PixvaneImagePixels(handle, *size.refs)
        if not bits:
            lib.GlobalUnlock(handle)
            raise ValueError(f"handle {handle:#x} names no valid image")
        self.width = size.width.value
        self.height = size.height.value
        self.bits = bits
        self._users = 0
        self._owned = True
        self._freed = False
        with _lock:
            taken = _take_charge(self)
        if not taken:
            raise _second_owner(self)

    @classmethod
    def locked(cls, lib: Library, handle: int, bits: int, width: int, height: int,
               free: Callable[[int], Any]) -> "Block":
        """A block for a handle the library has just made and locked once,
        of the size it gave; `free` unlocks and frees it in one call. Not
        yet counted or held: end_call() takes charge of it."""
        self = cls.__new__(cls)
        self.lib = lib
        self.handle = handle
        self.width = width
        self.height = height
        self.bits = bits
        self._users = 0
        self._owned = True
        self._freed = False
        self._free = free
        return self

    def acquire(self) -> "Block":
        with _lock:
            if not self._owned:
                raise ClosedImageError("the image is closed")
            self._users += 1
        return self

    def release(self) -> None:
        with _lock:
            self._users -= 1
            free = not self._owned and self._users == 0 and self._forget()
        if free:
            self._let_go(True)

    def disown(self, free: bool = True) -> None:
        """The owner lets go; the handle is freed now, or when the last user ends."""
        with _lock:
            if not self._owned:
                return
            self._owned = False
            now = self._users == 0 and self._forget()
        if now:
            self._let_go(free)

    def in_use(self) -> int:
        with _lock:
            return self._users

    def _forget(self) -> bool:
        """With the lock held: True for the one caller that is to let the
        handle go."""
        global _live
        if self._freed:
            return False
        self._freed = True
        _live -= 1
        _held.discard((id(self.lib), self.handle))
        return True

    def _let_go(self, release_handle: bool) -> None:
        if release_handle and self._free is not None:
            self._free(self.handle)
            return
        self.lib.GlobalUnlock(self.handle)
        if release_handle:
            self.lib.FreeDIBHandle(self.handle)


def begin_call(blocks: Tuple[Block, ...]) -> None:
    """A use of every block for the length of one call, taken under one hold
    of the lock: all of them, or none and ClosedImageError."""
    with _lock:
        for b in blocks:
            if not b._owned:
                raise ClosedImageError("the image is closed")
        for b in blocks:
            b._users += 1


def end_call(blocks: Tuple[Block, ...], made: Optional[Block] = None) -> None:
    """Ends the uses begin_call() took and takes charge of the call's result
    `made` (from Block.locked), under one hold of the lock; a block whose
    owner let go during the call is freed now. ValueError, `made` unlocked
    and not taken, when its handle already belongs to another block."""
    ending = None
    taken = True
    with _lock:
        for b in blocks:
            b._users -= 1
            if not b._owned and b._users == 0 and b._forget():
                ending = (ending or []) + [b]
        if made is not None:
            taken = _take_charge(made)
    if ending:
        for b in ending:
            b._let_go(True)
    if not taken:
        raise _second_owner(made)  # type: ignore[arg-type]


def _take_charge(block: Block) -> bool:
    """With the lock held: counts `block` and holds its handle; False, and
    nothing taken, when another block holds the handle already."""
    global _live, _created
    key = (id(block.lib), block.handle)
    if key in _held:
        return False
    _held.add(key)
    _live += 1
    _created += 1
    return True


def _second_owner(block: Block) -> ValueError:
    """Unlocks the block that _take_charge refused, and says why."""
    block.lib.GlobalUnlock(block.handle)
    return ValueError(f"handle {block.handle:#x} already belongs to an image (own=False copies it)")


def adopt(lib: Library, handle: Optional[int], what: str, source: Optional[Block] = None) -> Block:
    """A new block for a handle the library has just made from `source`;
    MemoryError when it made none (every argument having been checked, no
    memory is the reason), ValueError when the source's handle was freed or
    spoilt behind the binding's back."""
    if not handle:
        if source is not None and not lib.IsValidDIBHandle(source.handle):
            raise ValueError(f"{what}: the image's handle no longer names a valid image (freed or changed elsewhere)")
        raise MemoryError(f"{what}: the library could not allocate the result")
    return Block(lib, handle)
