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
# Taken by hand where every call passes (begin_call, end_call, disown): a
# `with` block costs a third more there.
_acquire, _release = _lock.acquire, _lock.release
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
_new = object.__new__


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
        _acquire()
        try:
            if not self._owned:
                return
            self._owned = False
            now = self._users == 0 and self._forget()
        finally:
            _release()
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


def begin_call(block: Block, others: Tuple[Block, ...] = ()) -> None:
    """A use of `block` and of every block of `others` for the length of one
    call, taken under one hold of the lock: all of them, or none and
    ClosedImageError."""
    _acquire()
    try:
        if not block._owned:
            raise ClosedImageError("the image is closed")
        for b in others:
            if not b._owned:
                raise ClosedImageError("the image is closed")
        block._users += 1
        for b in others:
            b._users += 1
    finally:
        _release()


def end_call(block: Block, others: Tuple[Block, ...] = (), lib: Optional[Library] = None, handle: int = 0,
             bits: int = 0, width: int = 0, height: int = 0,
             free: Optional[Callable[[int], Any]] = None) -> Optional[Block]:
    """Ends the uses begin_call() took and, for a `handle` the call made
    (locked once, of `width` x `height` pixels at `bits`; `free` unlocks and
    frees it in one call), takes charge of it as a new block, all under one
    hold of the lock; a block whose owner let go during the call is freed
    now. ValueError, the handle unlocked and not taken, when it already
    belongs to another block."""
    ending = None
    made = None
    _acquire()
    try:
        block._users -= 1
        if not block._owned and block._users == 0 and block._forget():
            ending = [block]
        for b in others:
            b._users -= 1
            if not b._owned and b._users == 0 and b._forget():
                ending = (ending or []) + [b]
        if handle:
            made = _new(Block)
            made.lib = lib
            made.handle = handle
            made.width = width
            made.height = height
            made.bits = bits
            made._users = 0
            made._owned = True
            made._freed = False
            made._free = free
            if not _take_charge(made):
                made = None
    finally:
        _release()
    if ending:
        for b in ending:
            b._let_go(True)
    if handle and made is None:
        lib.GlobalUnlock(handle)  # type: ignore[union-attr]
        raise _second_owner_error(handle)
    return made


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
    return _second_owner_error(block.handle)


def _second_owner_error(handle: int) -> ValueError:
    return ValueError(f"handle {handle:#x} already belongs to an image (own=False copies it)")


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
