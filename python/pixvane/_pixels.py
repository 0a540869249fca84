"""Pixel layouts: numpy views of a block, and RGB(A) arrays in and out.

A block holds rows bottom-up, each pixel the bytes blue, green, red and
transparency (255 - alpha). numpy and Pillow hold rows top-down as red,
green, blue, alpha. As 32-bit words the one layout turns into the other by
the same rule both ways: swap the bytes, shift one byte down, and put the
inverted first byte on top. Rows go through in chunks small enough to stay
in cache, so every pixel is read and written once in main memory.

Where the file library is there (Linux builds), its C loops do the same in
one pass each; the numpy versions stay as the rule they are tested against
and serve where it is missing.
"""

from __future__ import annotations

import ctypes
from typing import Optional

import numpy as np

from ._block import Block
from ._lib import Library
from ._files import files_library

# What is known of a picture's pixels without looking (pixvane_steps.h's
# PIXVANE_PICTURE_ flags): every pixel grey; from a colour source, written in
# colour unlooked; every pixel opaque.
from ._steps import COLOUR_SOURCE as COLOUR, GREY, OPAQUE  # noqa: E402

_TOP = np.uint32(0xFF000000)
_CHUNK_BYTES = 256 * 1024


def words(block: Block) -> np.ndarray:
    """The block's pixels as a (height, width) uint32 array, stored order,
    sharing the block's memory (valid while the block is in use)."""
    n = block.width * block.height
    buf = (ctypes.c_uint32 * n).from_address(block.bits)
    return np.frombuffer(buf, dtype=np.uint32).reshape(block.height, block.width)


def _rows_per_chunk(width: int) -> int:
    return max(1, _CHUNK_BYTES // max(1, width * 4))


def _turn(src: np.ndarray, dst: np.ndarray) -> None:
    """dst = src turned between the two layouts (same shape, uint32 words)."""
    swapped = src.byteswap()
    np.right_shift(swapped, 8, out=dst)
    np.left_shift(swapped, 24, out=swapped)
    np.bitwise_xor(swapped, _TOP, out=swapped)
    np.bitwise_or(dst, swapped, out=dst)


def numpy_to_rgba(block: Block) -> np.ndarray:
    """A new (height, width, 4) uint8 RGBA array, row 0 at the top."""
    h, w = block.height, block.width
    src = words(block)
    out = np.empty((h, w), dtype=np.uint32)
    step = _rows_per_chunk(w)
    for y in range(0, h, step):
        n = min(step, h - y)
        # Stored rows y .. y+n-1 are picture rows h-1-y down to h-n-y.
        _turn(src[y : y + n], out[h - y - n : h - y][::-1])
    return out.view(np.uint8).reshape(h, w, 4)


def numpy_to_rgb(block: Block) -> np.ndarray:
    """A new (height, width, 3) uint8 RGB array, row 0 at the top."""
    h, w = block.height, block.width
    src = words(block).view(np.uint8).reshape(h, w, 4)
    out = np.empty((h, w, 3), dtype=np.uint8)
    step = _rows_per_chunk(w)
    for y in range(0, h, step):
        n = min(step, h - y)
        out[h - y - n : h - y][::-1] = src[y : y + n, :, 2::-1]
    return out


def channels(a: np.ndarray) -> int:
    """1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) of a checked array."""
    return 1 if a.ndim == 2 else int(a.shape[2])


def check_array(a: object) -> np.ndarray:
    """a as a (H, W) or (H, W, 2|3|4) uint8 array, or TypeError / ValueError
    saying why not."""
    if not isinstance(a, np.ndarray):
        try:
            a = np.asarray(a)
        except Exception as e:  # noqa: BLE001 - anything numpy cannot take
            raise TypeError(f"array must be a numpy array (got {type(a).__name__})") from e
    if a.dtype != np.uint8:
        raise TypeError(f"array must have dtype uint8 (got {a.dtype})")
    if not (a.ndim == 2 or (a.ndim == 3 and a.shape[2] in (2, 3, 4))):
        raise ValueError("array must be height x width (grey), x 2 (grey, alpha), x 3 (RGB) or x 4 (RGBA) "
                         f"(got shape {a.shape})")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"array must be at least 1 x 1 pixels (got {a.shape[1]} x {a.shape[0]})")
    return a


def numpy_fill_from(block: Block, a: np.ndarray) -> None:
    """Writes the checked array `a` (RGB or RGBA, row 0 at the top) into the
    block of the same size; RGB pixels are opaque."""
    h, w = block.height, block.width
    dst = words(block)
    step = _rows_per_chunk(w)
    rgba = a.shape[2] == 4
    dst8 = dst.view(np.uint8).reshape(h, w, 4)
    for y in range(0, h, step):
        n = min(step, h - y)
        rows = a[y : y + n]
        target = dst[h - y - n : h - y][::-1]
        if rgba:
            chunk = np.ascontiguousarray(rows).view(np.uint32).reshape(n, w)
            _turn(chunk, target)
        else:
            t8 = dst8[h - y - n : h - y][::-1]
            t8[..., 2::-1] = rows
            t8[..., 3] = 0


def numpy_fill_grey(block: Block, a: np.ndarray) -> None:
    """Writes the checked grey array `a` (H x W, or H x W x 2 with alpha)
    into the block of the same size: blue = green = red = the level."""
    h, w = block.height, block.width
    dst8 = words(block).view(np.uint8).reshape(h, w, 4)[::-1]
    level = a if a.ndim == 2 else a[..., 0]
    for c in range(3):
        dst8[..., c] = level
    dst8[..., 3] = 0 if a.ndim == 2 else 255 - a[..., 1]


def numpy_to_grey(block: Block, alpha: bool) -> np.ndarray:
    """A new H x W array of the block's blue levels (the grey of a grey
    picture), or H x W x 2 with alpha."""
    h, w = block.height, block.width
    src8 = words(block).view(np.uint8).reshape(h, w, 4)[::-1]
    if not alpha:
        return np.ascontiguousarray(src8[..., 0])
    out = np.empty((h, w, 2), dtype=np.uint8)
    out[..., 0] = src8[..., 0]
    np.subtract(255, src8[..., 3], out=out[..., 1])
    return out


def has_transparency(block: Block) -> bool:
    """True when some pixel is not fully opaque (a fourth byte not 0): the
    fourth byte is a word's top byte, and the rows are looked at in chunks
    until one has it."""
    if block.width * block.height == 0:
        return False
    src = words(block)
    step = _rows_per_chunk(block.width)
    return any(int(src[y : y + step].max()) > 0x00FFFFFF for y in range(0, block.height, step))


def to_rows(block: Block, channels: int) -> np.ndarray:
    """A new (height, width, channels) uint8 array, RGBA or RGB, row 0 at the top."""
    c = files_library(required=False)
    if c is None:
        return numpy_to_rgba(block) if channels == 4 else numpy_to_rgb(block)
    out = np.empty((block.height, block.width, channels), dtype=np.uint8)
    if not c.PixvaneImageToRows(block.handle, out.ctypes.data, *out.strides, channels):
        raise ValueError("the image is not valid")
    return out


def new_handle_to_fill(lib: Library, width: int, height: int) -> Optional[int]:
    """A new image's handle for fill_from, which writes every byte of its
    pixels: unzeroed where the file library is there, so that memory just
    released serves without fresh pages; 0 or None without memory."""
    c = files_library(required=False)
    return lib.AllocDIBHandle(width, height) if c is None else c.PixvaneNewImageToOverwrite(width, height)


def fill_from(block: Block, a: np.ndarray) -> bool:
    """Writes the checked array `a` (grey, grey and alpha, RGB or RGBA, row
    0 at the top) into the block of the same size; pixels without alpha are
    opaque. True when every pixel written is known to be opaque."""
    c = files_library(required=False)
    n = channels(a)
    if c is None:
        (numpy_fill_grey if n <= 2 else numpy_fill_from)(block, a)
        return n in (1, 3)
    flags = ctypes.c_int32()
    if n <= 2:
        # The C loop reads red, green and blue from one byte with a channel
        # step of 0; the alpha of grey-and-alpha goes in afterwards.
        level = a if n == 1 else a[..., 0]
        if not c.PixvaneRowsToImage(level.ctypes.data, level.strides[0], level.strides[1], 0, 3, block.handle,
                                    ctypes.byref(flags)):
            raise ValueError("the image is not valid")
        if n == 2:
            fourth = words(block).view(np.uint8).reshape(block.height, block.width, 4)[::-1, :, 3]
            np.subtract(255, a[..., 1], out=fourth)
            return False
    elif not c.PixvaneRowsToImage(a.ctypes.data, *a.strides, n, block.handle, ctypes.byref(flags)):
        raise ValueError("the image is not valid")
    return bool(flags.value & OPAQUE)


def to_grey(block: Block, alpha: Optional[Block]) -> np.ndarray:
    """A new H x W array of a grey block's level, or with `alpha` (a block
    of the same size) H x W x 2 with that block's alpha."""
    h, w = block.height, block.width
    out = np.empty((h, w) if alpha is None else (h, w, 2), dtype=np.uint8)
    level = out if alpha is None else out[..., 0]
    c = files_library(required=False)
    if c is None:
        level[...] = numpy_to_grey(block, False)
    # Red, green and blue written to one byte (channel step 0): the last,
    # blue, stays; all three are one level in a grey block.
    elif not c.PixvaneImageToRows(block.handle, level.ctypes.data, level.strides[0], level.strides[1], 0, 3):
        raise ValueError("the image is not valid")
    if alpha is not None:
        fourth = words(alpha).view(np.uint8).reshape(h, w, 4)[::-1, :, 3]
        np.subtract(255, fourth, out=out[..., 1])
    return out
