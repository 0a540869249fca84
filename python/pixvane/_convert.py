"""One converter for each kind of step option: a Python value to the text
the command takes for it, which the step layer then checks as the command
does. A value of the wrong type is a TypeError here; every question of
range, form and sense is the step layer's, refused with its message.

Each kind also says how its values are annotated and how its default, as
the command writes it, reads in Python.
"""

from __future__ import annotations

import numbers
from typing import Any, Callable, Dict, Optional, Sequence, Union

import numpy as np

from . import _steps
from ._args import Colour, brief

# A size: "WxH", "Wx", "xH", "N%" (and for a scale "WxH!", "WxH^", ">" or
# "<" after them), or (width, height), None for a side that follows.
Size = Union[str, Sequence[Optional[int]]]
# X,Y from the top-left corner: "X,Y" or (x, y).
Position = Union[str, Sequence[int]]
# A square kernel, top row first: rows of whole numbers, or the command's
# text ("0,-1,0;-1,5,-1;0,-1,0").
Kernel = Union[str, Sequence[Sequence[int]], np.ndarray]

Convert = Callable[[str, Any], Optional[bytes]]


def _whole(v: object) -> bool:
    return isinstance(v, numbers.Integral) and not isinstance(v, (bool, np.bool_))


def _refuse(label: str, what: str, value: object) -> TypeError:
    return TypeError(f"{label} must be {what} (got {brief(value)})")


def integer(label: str, v: Any) -> bytes:
    if type(v) is int or _whole(v):
        return str(int(v)).encode()
    raise _refuse(label, "a whole number", v)


def real(label: str, v: Any) -> bytes:
    if type(v) is float:
        return repr(v).encode()  # the shortest text that reads back as this double
    if _whole(v):
        return str(int(v)).encode()
    if isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_)):
        return repr(float(v)).encode()
    raise _refuse(label, "a number", v)


def text(label: str, v: Any) -> bytes:
    if isinstance(v, str):
        return v.encode("utf-8")
    raise _refuse(label, "text", v)


def _items(label: str, v: Any, count: int, form: str) -> list:
    if isinstance(v, (str, bytes)) or not isinstance(v, (Sequence, np.ndarray)):
        raise _refuse(label, form, v)
    items = list(v)
    if len(items) != count:
        raise ValueError(f"{label} must be {form} (got {brief(v)})")
    return items


def colour(label: str, v: Any) -> bytes:
    if isinstance(v, str):
        return text(label, v)
    levels = _items(label, v, 3, "'#rrggbb' or (r, g, b)")
    for i, level in enumerate(levels):
        if not _whole(level):
            raise _refuse(f"{label}[{i}]", "a whole number", level)
        if not 0 <= level <= 255:
            raise ValueError(f"{label}[{i}] must be between 0 and 255 (got {level})")
    r, g, b = (int(x) for x in levels)
    return f"#{r:02x}{g:02x}{b:02x}".encode()


def _sides(label: str, v: Any) -> str:
    sides = _items(label, v, 2, "'WxH' or (width, height), None for a side that follows")
    for s in sides:
        if s is not None and not _whole(s):
            raise _refuse(label, "whole numbers or None", v)
    w, h = ("" if s is None else str(int(s)) for s in sides)
    return f"{w}x{h}"


def _pair(v: Any) -> bool:
    # The common case, written at once: a tuple of two Python ints.
    return type(v) is tuple and len(v) == 2 and type(v[0]) is int and type(v[1]) is int


def size(label: str, v: Any) -> bytes:
    if _pair(v):
        return b"%dx%d" % v
    return text(label, v) if isinstance(v, str) else _sides(label, v).encode()


def scale(label: str, v: Any) -> bytes:
    # A pair of both sides is that exact size, as Pillow's resize takes it.
    if _pair(v):
        return b"%dx%d!" % v
    if isinstance(v, str):
        return text(label, v)
    wxh = _sides(label, v)
    return (wxh + "!" if None not in tuple(v) else wxh).encode()


def position(label: str, v: Any) -> bytes:
    if _pair(v):
        return b"%d,%d" % v
    if isinstance(v, str):
        return text(label, v)
    x, y = _items(label, v, 2, "'X,Y' or (x, y)")
    if not (_whole(x) and _whole(y)):
        raise _refuse(label, "whole numbers", v)
    return f"{int(x)},{int(y)}".encode()


def kernel(label: str, v: Any) -> bytes:
    if isinstance(v, str):
        return text(label, v)
    if isinstance(v, np.ndarray):
        if v.dtype.kind not in "iu":
            raise _refuse(label, "whole-number weights", v.dtype)
        v = v.tolist()
    if not isinstance(v, Sequence):
        raise _refuse(label, "rows of whole numbers, or the kernel's text", v)
    rows = []
    for row in v:
        if isinstance(row, (str, bytes)) or not isinstance(row, Sequence):
            raise _refuse(label, "rows of whole numbers", row)
        if not all(_whole(w) for w in row):
            raise _refuse(label, "rows of whole numbers", row)
        rows.append(",".join(str(int(w)) for w in row))
    return ";".join(rows).encode()


def flag(label: str, v: Any) -> Optional[bytes]:
    # Never called with False: a flag left off is not given at all.
    if isinstance(v, (bool, np.bool_)):
        return None
    raise _refuse(label, "True or False", v)


class KindRules:
    """How one kind of option goes from Python to the command's text."""

    def __init__(self, convert: Convert, annotation: str, default: Callable[[str], Any] = str) -> None:
        self.convert = convert
        self.annotation = annotation  # the type, as the stub writes it
        self.default = default  # the command's default text to its Python value


def _position_default(t: str) -> tuple:
    return tuple(int(p) for p in t.split(","))


# IMAGE is the one kind that is no text: its converter only checks the type
# (see _methods.py, which hands over the image itself).
KINDS: Dict[int, KindRules] = {
    _steps.INTEGER: KindRules(integer, "int", int),
    _steps.REAL: KindRules(real, "float", float),
    _steps.CHOICE: KindRules(text, "str"),
    _steps.COLOUR: KindRules(colour, "Colour"),
    _steps.SIZE: KindRules(size, "Size"),
    _steps.SCALE: KindRules(scale, "Size"),
    _steps.POSITION: KindRules(position, "Position", _position_default),
    _steps.IMAGE: KindRules(lambda label, v: None, "Image"),
    _steps.KERNEL: KindRules(kernel, "Kernel"),
    _steps.FLAG: KindRules(flag, "bool"),
    _steps.TEXT: KindRules(text, "str"),
}


def annotation(option: _steps.Option) -> str:
    """The option's type as the stub and the annotations write it."""
    if option.kind == _steps.CHOICE and option.choices:
        base = "Literal[" + ", ".join(repr(w) for w in option.choices) + "]"
    else:
        base = KINDS[option.kind].annotation
    return base if option.required or default(option) is not None else f"Optional[{base}]"


def default(option: _steps.Option) -> Any:
    """The option's default in Python: None for none (the option is then not
    given), False for a flag."""
    if option.kind == _steps.FLAG:
        return False
    if option.default is None:
        return None
    return KINDS[option.kind].default(option.default)


__all__ = ["Colour", "Size", "Position", "Kernel", "KINDS", "annotation", "default"]
