"""The step registry and the running of one step, through ctypes
(include/pixvane_steps.h).

Every method of an image that is one of the command's steps is made from
what this module reads (see _methods.py); the steps' names, options, ranges,
defaults and messages are the C side's, declared there once.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
import threading
from ctypes import POINTER, c_char_p, c_double, c_int32, c_int64, c_size_t, c_void_p
from typing import Dict, List, NamedTuple, Optional, Tuple

from ._lib import Library, declare, library

# The module that holds the step functions, beside the image library.
NAMES = ["PixvaneSteps.dll"] if sys.platform == "win32" else ["libPixvaneSteps.so.0", "libPixvaneSteps.so"]

# PixvaneOptionKind, by the names pixvane_steps.h gives them.
INTEGER, REAL, CHOICE, COLOUR, SIZE, SCALE, POSITION, IMAGE, KERNEL, FLAG, TEXT = range(11)
KIND_NAMES = ("INTEGER", "REAL", "CHOICE", "COLOUR", "SIZE", "SCALE", "POSITION", "IMAGE", "KERNEL", "FLAG", "TEXT")
# The PIXVANE_PICTURE_ flags an image carries through every step.
GREY, COLOUR_SOURCE, OPAQUE = 1, 2, 4

# Long enough for any message the steps give (a refused value is cut short
# in them); a longer one is cut, never overrun.
MESSAGE_SIZE = 1024


class StepInfo(ctypes.Structure):
    _fields_ = [
        ("name", c_char_p),
        ("summary", c_char_p),
        ("notes", c_char_p),
        ("positional", c_char_p),
        ("option_count", c_int32),
        ("example_count", c_int32),
        ("in_place", c_int32),
    ]


class OptionInfo(ctypes.Structure):
    _fields_ = [
        ("name", c_char_p),
        ("kind", c_int32),
        ("required", c_int32),
        ("meta", c_char_p),
        ("help", c_char_p),
        ("default_text", c_char_p),
        ("min", c_double),
        ("max", c_double),
        ("choice_count", c_int32),
        ("choice_words", POINTER(c_char_p)),
        ("choice_values", POINTER(c_int32)),
    ]


class StepArg(ctypes.Structure):
    _fields_ = [("name", c_char_p), ("value", c_char_p), ("image", c_void_p), ("image_flags", c_int32)]


class StepCall(ctypes.Structure):
    """PixvaneStepCall: a step's run, what goes in and what comes out. The
    step name, arguments and message are given by address, as ints, so that
    setting them keeps no Python object in the structure."""

    _fields_ = [
        ("image", c_void_p),
        ("step", c_void_p),
        ("args", c_void_p),
        ("count", c_int32),
        ("flags", c_int32),
        ("max_pixels", c_int64),
        ("message", c_void_p),
        ("message_size", c_size_t),
        ("pixels", c_void_p),
        ("width", c_int32),
        ("height", c_int32),
    ]


# struct's code for each ctypes type the call structures hold, by its size
# on this platform.
_CODES = {t: {4: "I", 8: "Q"}[ctypes.sizeof(t)] for t in (c_void_p, c_char_p, c_size_t)}
_CODES.update({c_int32: "i", c_int64: "q"})


def packing(structure: type, names: Tuple[str, ...], whole: bool = False) -> Tuple[struct.Struct, int]:
    """A struct that packs and unpacks the fields `names` of a ctypes
    structure, in their order and at their offsets, and the offset of the
    first: one pack_into or unpack_from then sets or reads them all, where
    a field's own descriptor costs a call each (and a text field keeps its
    bytes in a dictionary made for the purpose). `whole`: padded to the
    structure's size, for arrays of it."""
    types = dict(structure._fields_)
    start = at = getattr(structure, names[0]).offset
    form = "="
    for name in names:
        field = getattr(structure, name)
        form += "x" * (field.offset - at) + _CODES[types[name]]
        at = field.offset + field.size
    if whole:
        form += "x" * (ctypes.sizeof(structure) - at)
    packed = struct.Struct(form)
    assert packed.size == at - start + (ctypes.sizeof(structure) - at if whole else 0)
    return packed, start


_PROTOTYPES = {
    "PixvaneStepCount": (c_int32, ()),
    "PixvaneStepAt": (c_int32, (c_int32, POINTER(StepInfo))),
    "PixvaneFindStep": (c_int32, (c_char_p,)),
    "PixvaneStepOption": (c_int32, (c_int32, c_int32, POINTER(OptionInfo))),
    "PixvaneStepExample": (c_char_p, (c_int32, c_int32)),
    "PixvaneCopyImage": (c_void_p, (c_void_p,)),
    "PixvaneCheckStep": (c_int32, (c_char_p, POINTER(StepArg), c_int32, c_char_p, c_size_t)),
    "PixvaneRunStep": (c_void_p, (c_void_p, POINTER(c_int32), c_char_p, POINTER(StepArg), c_int32, c_int64,
                                  c_char_p, c_size_t)),
    # Its one argument is always a byref of the block a StepCall is packed
    # in: ctypes passes that as it stands, and converting it through
    # argument types showed in the time of the short steps.
    "PixvaneRunStepLocked": (c_void_p, None),
    "PixvaneFreeLocked": (None, (c_void_p,)),
}


class Option(NamedTuple):
    name: str
    kind: int
    required: bool
    meta: str
    help: str
    default: Optional[str]  # as the command writes it; None: none
    min: float
    max: float
    choices: Tuple[str, ...]


class Step(NamedTuple):
    name: str
    summary: str
    notes: Optional[str]
    positional: Optional[str]
    options: Tuple[Option, ...]
    examples: Tuple[str, ...]
    in_place: bool


def _text(b: Optional[bytes]) -> Optional[str]:
    return None if b is None else b.decode("utf-8")


_lock = threading.Lock()
_loaded: Dict[str, Optional[ctypes.CDLL]] = {}


def steps_library(main: Optional[Library] = None) -> ctypes.CDLL:
    """The step functions for the image library `main` (the one in use by
    default): beside it, then beside the package, then on the loader's path.
    OSError when there are none."""
    main = main or library()
    with _lock:
        if main.path not in _loaded:
            here = os.path.dirname(os.path.abspath(__file__))
            places = [os.path.dirname(main.path), here] if os.path.isabs(main.path) else [here]
            dll = None
            for candidate in [os.path.join(p, n) for p in places for n in NAMES] + NAMES:
                if os.path.isabs(candidate) and not os.path.exists(candidate):
                    continue
                try:
                    dll = declare(ctypes.CDLL(candidate), _PROTOTYPES)
                    break
                except (OSError, AttributeError):  # not there, or a build without the step functions
                    continue
            _loaded[main.path] = dll
        dll = _loaded[main.path]
    if dll is None:
        raise OSError(f"the steps ({' or '.join(NAMES)}) are not beside {main.path}: the image methods need them")
    return dll


def registry(dll: ctypes.CDLL) -> List[Step]:
    """Every step and its options, in the order of the command's help."""
    steps = []
    for i in range(dll.PixvaneStepCount()):
        info = StepInfo()
        if not dll.PixvaneStepAt(i, ctypes.byref(info)):
            raise RuntimeError(f"step {i} of {dll.PixvaneStepCount()} cannot be read")
        options = []
        for j in range(info.option_count):
            o = OptionInfo()
            if not dll.PixvaneStepOption(i, j, ctypes.byref(o)):
                raise RuntimeError(f"option {j} of step {_text(info.name)} cannot be read")
            words = tuple(o.choice_words[k].decode("utf-8") for k in range(o.choice_count))
            options.append(Option(_text(o.name) or "", o.kind, bool(o.required), _text(o.meta) or "",
                                  _text(o.help) or "", _text(o.default_text), o.min, o.max, words))
        examples = tuple(_text(dll.PixvaneStepExample(i, k)) or "" for k in range(info.example_count))
        steps.append(Step(_text(info.name) or "", _text(info.summary) or "", _text(info.notes),
                          _text(info.positional), tuple(options), examples, bool(info.in_place)))
    return steps


def message(buffer: ctypes.Array) -> str:
    return buffer.value.decode("utf-8", "replace")


def check(dll: ctypes.CDLL, step: str, args: List[Tuple[str, Optional[bytes]]]) -> str:
    """The command's message for the step with these (name, value text)
    arguments (no images), or "" when it takes them."""
    array = (StepArg * max(1, len(args)))()
    for i, (name, value) in enumerate(args):
        array[i].name = name.encode("utf-8")
        array[i].value = value
    buffer = ctypes.create_string_buffer(MESSAGE_SIZE)
    ok = dll.PixvaneCheckStep(step.encode("utf-8"), array, len(args), buffer, MESSAGE_SIZE)
    return "" if ok else message(buffer) or "refused"
