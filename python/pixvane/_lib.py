"""Finding the shared library and declaring its C functions for ctypes.

The functions are called through ``ctypes.CDLL`` (``WinDLL`` on 32-bit
Windows, where they are ``__stdcall``), which releases the GIL for the length
of every call: Python threads working on different images run in parallel.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import c_int32, c_void_p
from typing import Optional, Union

# The exports' prototypes (name: result type, argument types) are made from
# include/pixvane.h by _exportgen.py: a new export needs nothing here.
from ._exports import PROTOTYPES, RECT

__all__ = ["RECT", "Library", "library", "load_library", "library_names"]

_WINDOWS = sys.platform == "win32"
_STDCALL = _WINDOWS and ctypes.sizeof(c_void_p) == 4


def library_names() -> list[str]:
    """File names of the image library on this platform, most specific first."""
    if _WINDOWS:
        return ["PixvaneDll.dll"]
    if sys.platform == "darwin":
        return ["libPixvaneDll.0.dylib", "libPixvaneDll.dylib"]
    return ["libPixvaneDll.so.0", "libPixvaneDll.so"]


# The Windows services the binding itself needs. On Linux the library
# provides them under the same names; on Windows they come from the system.
_SERVICES: dict[str, tuple[str, object, tuple[object, ...]]] = {
    "GlobalLock": ("kernel32", c_void_p, (c_void_p,)),
    "GlobalUnlock": ("kernel32", c_int32, (c_void_p,)),
    "GlobalSize": ("kernel32", ctypes.c_size_t, (c_void_p,)),
    "DeleteObject": ("gdi32", c_int32, (c_void_p,)),
}


def declare(dll: ctypes.CDLL, prototypes: "dict[str, tuple[object, tuple[object, ...]]]") -> ctypes.CDLL:
    """Gives the functions of `dll` their result and argument types, by
    name: (result type, argument types). AttributeError for one it lacks."""
    for name, (result, args) in prototypes.items():
        fn = getattr(dll, name)
        fn.restype = result
        fn.argtypes = args
    return dll


class Library:
    """The loaded image library: its exported functions as attributes, plus the
    global-memory and GDI services the binding uses."""

    def __init__(self, path: str) -> None:
        loader = ctypes.WinDLL if _STDCALL else ctypes.CDLL  # type: ignore[attr-defined]
        self.path = path
        self.dll = declare(loader(path), PROTOTYPES)
        for name in PROTOTYPES:
            setattr(self, name, getattr(self.dll, name))
        for name, (system, result, args) in _SERVICES.items():
            if _WINDOWS:
                fn = getattr(getattr(ctypes.windll, system), name)  # type: ignore[attr-defined]
            else:
                fn = getattr(self.dll, name)
            fn.restype = result
            fn.argtypes = args
            setattr(self, name, fn)

    def __repr__(self) -> str:
        return f"<pixvane library {self.path!r}>"


_lock = threading.Lock()
_library: Optional[Library] = None


def _candidates() -> list[str]:
    here = os.path.dirname(os.path.abspath(__file__))
    names = library_names()
    # The package folder first (an installed package carries its library),
    # then the loader's own search by bare name.
    return [os.path.join(here, n) for n in names] + names


def load_library(path: Union[str, "os.PathLike[str]", None] = None) -> Library:
    """Loads the image library and makes it the one every later call uses.

    ``path`` is the library file, or a folder holding it. Without it, the
    package's own folder is searched, then the system loader's standard
    paths. Images made earlier keep the library they were made with.

    Raises OSError when no library can be loaded.
    """
    global _library
    if path is not None:
        p = os.path.abspath(os.fspath(path))
        if os.path.isdir(p):
            found = [os.path.join(p, n) for n in library_names() if os.path.exists(os.path.join(p, n))]
            if not found:
                raise OSError(f"no {' or '.join(library_names())} in {p}")
            p = found[0]
        lib = Library(p)
        with _lock:
            _library = lib
        return lib
    errors = []
    for candidate in _candidates():
        if os.path.isabs(candidate) and not os.path.exists(candidate):
            continue
        try:
            lib = Library(candidate)
        except OSError as e:
            errors.append(f"{candidate}: {e}")
            continue
        with _lock:
            _library = lib
        return lib
    raise OSError(
        "cannot find the Pixvane library ("
        + " or ".join(library_names())
        + ") beside the package or on the loader's path; call pixvane.load_library(path)"
        + ("".join("\n  " + e for e in errors))
    )


def library() -> Library:
    """The library in use, loading it on first use."""
    lib = _library
    if lib is None:
        with _lock:
            lib = _library
        if lib is None:
            lib = load_library()
    return lib
