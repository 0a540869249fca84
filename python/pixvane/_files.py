"""The file library (libPixvaneFiles, include/pixvane_files.h) through ctypes.

It is found beside the image library in use, then beside the package, then
on the loader's path. Without it (a Windows build has none) the package
works on arrays and Pillow images, and open(), save() and the Dask batches
raise OSError saying so.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_int32, c_int64, c_size_t, c_uint32, c_void_p
from typing import Optional

from ._args import BRIEF
from ._lib import library

# A name longer than any file system takes (a mistaken argument, say a
# megabyte of text) is cut in messages rather than repeated whole.
LONGEST_SHOWN = 4096

NAMES = ["PixvaneFiles.dll"] if sys.platform == "win32" else ["libPixvaneFiles.so.0", "libPixvaneFiles.so"]


class FileInfo(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char * 8),
        ("orientation", c_int32),
        ("oriented", c_int32),
        ("grey", c_int32),
        ("palette", c_int32),
        ("bit_depth", c_int32),
        ("icc_bytes", c_int32),
        ("exif_bytes", c_int32),
    ]


class WriteOptions(ctypes.Structure):
    _fields_ = [
        ("quality", c_int32),
        ("png_compression", c_int32),
        ("progressive", c_int32),
        ("lossless", c_int32),
        ("strip", c_int32),
        ("background", c_uint32),
        ("subsampling", c_int32),
    ]


class ReadOptions(ctypes.Structure):
    _fields_ = [
        ("autorotate", c_int32),
        ("reduce", c_int32),
        ("steps", POINTER(c_char_p)),
        ("step_count", c_int32),
        ("reduction", c_int32),
        ("full_width", c_int64),
        ("full_height", c_int64),
    ]


JOB_DONE, JOB_FAILED, JOB_USAGE, JOB_EXISTS = 0, 1, 2, 3

_PROTOTYPES = {
    "PixvaneDefaultWriteOptions": (None, (POINTER(WriteOptions),)),
    "PixvaneReadFile": (c_void_p, (c_char_p, c_int32, POINTER(c_void_p), POINTER(FileInfo), c_char_p, c_size_t)),
    "PixvaneReadMemory": (c_void_p, (c_void_p, c_size_t, c_int32, POINTER(c_void_p), POINTER(FileInfo), c_char_p,
                                     c_size_t)),
    "PixvaneDefaultReadOptions": (None, (POINTER(ReadOptions),)),
    "PixvaneReadFileWith": (c_void_p, (c_char_p, POINTER(ReadOptions), POINTER(c_void_p), POINTER(FileInfo),
                                       c_char_p, c_size_t)),
    "PixvaneReadMemoryWith": (c_void_p, (c_void_p, c_size_t, POINTER(ReadOptions), POINTER(c_void_p),
                                         POINTER(FileInfo), c_char_p, c_size_t)),
    "PixvaneFreeMetadata": (None, (c_void_p,)),
    "PixvaneEncode": (c_void_p, (c_void_p, c_void_p, c_char_p, POINTER(WriteOptions), POINTER(c_size_t), c_char_p,
                                 c_size_t)),
    "PixvaneEncodeFlagged": (c_void_p, (c_void_p, c_int32, c_void_p, c_char_p, POINTER(WriteOptions),
                                        POINTER(c_size_t), c_char_p, c_size_t)),
    "PixvaneWriteFile": (c_int32, (c_void_p, c_void_p, c_char_p, c_char_p, POINTER(WriteOptions), c_int32,
                                   c_char_p, c_size_t)),
    "PixvaneWriteFileFlagged": (c_int32, (c_void_p, c_int32, c_void_p, c_char_p, c_char_p, POINTER(WriteOptions),
                                          c_int32, c_char_p, c_size_t)),
    "PixvaneReadFlags": (c_int32, (c_void_p,)),
    "PixvaneRunJob": (c_int32, (c_char_p, c_char_p, POINTER(c_char_p), c_int32, c_int32, c_char_p, c_int64,
                                c_char_p, c_size_t)),
    "PixvaneSetMaxPixels": (c_int64, (c_int64,)),
    "PixvaneGetMaxPixels": (c_int64, ()),
    "PixvaneCheckSteps": (c_int32, (POINTER(c_char_p), c_int32, c_char_p, c_size_t)),
    "PixvanePlan": (c_void_p, (POINTER(c_char_p), c_int32, c_char_p, c_char_p, c_int32, c_int32,
                               POINTER(c_size_t))),
    "PixvaneFreeText": (None, (c_void_p,)),
    "PixvaneImageToRows": (c_int32, (c_void_p, c_void_p, ctypes.c_ssize_t, ctypes.c_ssize_t, ctypes.c_ssize_t,
                                     c_int32)),
    "PixvaneRowsToImage": (c_int32, (c_void_p, ctypes.c_ssize_t, ctypes.c_ssize_t, ctypes.c_ssize_t, c_int32,
                                     c_void_p, POINTER(c_int32))),
    "PixvaneNewImageToOverwrite": (c_void_p, (c_int32, c_int32)),
}

_lock = threading.Lock()
_loaded: dict = {}


def _open(path: str) -> ctypes.CDLL:
    dll = ctypes.CDLL(path)
    for name, (result, args) in _PROTOTYPES.items():
        fn = getattr(dll, name)
        fn.restype = result
        fn.argtypes = args
    return dll


def files_library(required: bool = True) -> Optional[ctypes.CDLL]:
    """libPixvaneFiles for the image library in use, or None (OSError with
    `required`) when there is none."""
    main = library()
    key = main.path
    with _lock:
        if key in _loaded:
            dll = _loaded[key]
        else:
            dll = None
            here = os.path.dirname(os.path.abspath(__file__))
            places = [os.path.dirname(os.path.abspath(main.path)), here] if os.path.isabs(main.path) else [here]
            candidates = [os.path.join(p, n) for p in places for n in NAMES] + NAMES
            for c in candidates:
                if os.path.isabs(c) and not os.path.exists(c):
                    continue
                try:
                    dll = _open(c)
                    break
                except OSError:
                    continue
            _loaded[key] = dll
    if dll is None and required:
        raise OSError(
            f"the file library ({' or '.join(NAMES)}) is not beside {main.path}: reading and writing files "
            "needs it (it is built with the command, on Linux)"
        )
    return dll


def _whole(text: bytes, what: str) -> bytes:
    # A C string ends at its first NUL: the rest would be dropped silently
    # ("a\0.png" opening "a"), so refuse it as the built-in open() does.
    if b"\0" in text:
        raise ValueError(f"{what}: embedded null byte")
    return text


def encode(path: "str | os.PathLike[str]") -> bytes:
    """A path as the C functions take it: the file system's bytes (the 8-bit
    code page on Windows). ValueError for a path holding a NUL."""
    p = os.fspath(path)
    if isinstance(p, bytes):
        return _whole(p, "path")
    return _whole(p.encode("mbcs") if os.name == "nt" else os.fsencode(p), "path")


def shown(path: "str | bytes | os.PathLike[str]") -> str:
    """A path as messages show it, by the command's rule: control characters
    (C0, DEL, C1) and bytes that are not UTF-8 as \\xHH (\\n, \\r, \\t by
    name, C1 as its two UTF-8 bytes), a backslash doubled."""
    p = os.fspath(path)
    text = p.decode("utf-8", "surrogateescape") if isinstance(p, bytes) else p
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
        elif code < 0x20 or code == 0x7F:
            out.append(f"\\x{code:02x}")
        elif 0x80 <= code <= 0x9F:
            out.append("".join(f"\\x{b:02x}" for b in ch.encode("utf-8")))
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that was not UTF-8 (surrogateescape)
            out.append(f"\\x{code - 0xDC00:02x}")
        elif 0xD800 <= code <= 0xDFFF:
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    text = "".join(out)
    if len(text) > LONGEST_SHOWN:
        return f"{text[:BRIEF]}... ({len(text)} characters)"
    return text


def message(buffer: ctypes.Array) -> str:
    return buffer.value.decode("utf-8", "replace")


def words(items: "list[str]") -> ctypes.Array:
    """Step words for the C functions; ValueError for one holding a NUL."""
    array = (c_char_p * max(1, len(items)))()
    for i, w in enumerate(items):
        array[i] = _whole(w.encode("utf-8"), f"step word '{shown(w)}'")
    return array


def paths(items: "list[str | os.PathLike[str]]") -> ctypes.Array:
    array = (c_char_p * max(1, len(items)))()
    for i, p in enumerate(items):
        array[i] = encode(p)
    return array
