"""Arguments of the package's own functions (not the steps, whose options
the step layer checks), checked before the library sees them: the library
answers a refused argument with no result and no reason.
"""

from __future__ import annotations

import numbers
import re
from typing import Sequence, Union

Colour = Union[str, Sequence[int]]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# width x height x 4 + 44 bytes must fit a signed 32-bit size.
MAX_PIXELS = (INT32_MAX - 44) // 4


def pixel_cap(name: str, value: object) -> int:
    """A pixel cap as the command's --max-pixels takes it: 0 (the library's
    limit alone; also None) to MAX_PIXELS."""
    return 0 if value is None else integer(name, value, 0, MAX_PIXELS)


# The most of a refused value a message repeats: enough to recognise it,
# never a megabyte of someone's data.
BRIEF = 80


def brief(value: object) -> str:
    """repr(value), cut to BRIEF characters with the full length said."""
    try:
        text = repr(value)
    except Exception:  # noqa: BLE001 - a repr that fails still names the type
        text = f"<{type(value).__name__}>"
    if len(text) <= BRIEF:
        return text
    return f"{text[:BRIEF - 20]}... ({len(text)} characters, {type(value).__name__})"


def integer(name: str, value: object, low: int = INT32_MIN, high: int = INT32_MAX) -> int:
    """A whole number within [low, high]."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number (got {brief(value)})")
    v = int(value)
    if not low <= v <= high:
        raise ValueError(f"{name} must be between {low} and {high} (got {v})")
    return v


def choice(name: str, value: object, words: Sequence[str]) -> int:
    """The index of `value` among `words`."""
    if isinstance(value, str) and value in words:
        return list(words).index(value)
    raise ValueError(f"{name} must be one of {', '.join(repr(w) for w in words)} (got {brief(value)})")


def parts(name: str, value: object, count: int, form: str) -> list:
    """The `count` items of a tuple-like `value`, written `form` in messages."""
    try:
        items = list(value)  # type: ignore[call-overload]
    except TypeError:
        raise TypeError(f"{name} must be {form} (got {brief(value)})") from None
    if len(items) != count:
        raise ValueError(f"{name} must be {form} (got {brief(value)})")
    return items


def rgb(name: str, value: object) -> int:
    """A colour, "#rrggbb" / "rrggbb" / "#rgb" or (r, g, b), as 0x00RRGGBB."""
    if isinstance(value, str):
        hexa = value[1:] if value.startswith("#") else value
        if len(hexa) in (3, 6) and re.fullmatch(r"[0-9a-fA-F]+", hexa):
            if len(hexa) == 3:
                hexa = "".join(c * 2 for c in hexa)
            return int(hexa, 16)
        raise ValueError(f"{name} must be a colour written #rrggbb (got {brief(value)})")
    items = parts(name, value, 3, "'#rrggbb' or (r, g, b)")
    r, g, b = (integer(f"{name}[{i}]", p, 0, 255) for i, p in enumerate(items))
    return (r << 16) | (g << 8) | b


def colorref(rgb_word: int) -> int:
    """0x00RRGGBB to the Windows COLORREF 0x00BBGGRR."""
    return ((rgb_word & 0xFF) << 16) | (rgb_word & 0xFF00) | ((rgb_word >> 16) & 0xFF)
