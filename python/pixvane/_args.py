"""Arguments in a user's units, checked before the library sees them.

The library answers a refused argument with no result and no reason, so
every limit it has is checked here first and reported by name and range.
"""

from __future__ import annotations

import math
import numbers
import re
import struct
from typing import Optional, Sequence, Tuple, Union

Colour = Union[str, Sequence[int]]
Size = Union[str, Tuple[Optional[int], Optional[int]], Sequence[Optional[int]]]
Position = Sequence[int]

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


def real(name: str, value: object, low: float, high: float) -> float:
    """A finite number within [low, high]."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number (got {brief(value)})")
    v = float(value)
    if not (low <= v <= high):  # also refuses NaN
        raise ValueError(f"{name} must be between {low:g} and {high:g} (got {brief(v)})")
    return v


def float32(v: float) -> float:
    """v as the 32-bit float the library receives."""
    return struct.unpack("f", struct.pack("f", v))[0]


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


def is_grey(word: int) -> bool:
    """True for a colour word (0x00RRGGBB or a COLORREF) whose three levels are one."""
    return (word & 0xFF) == ((word >> 8) & 0xFF) == ((word >> 16) & 0xFF)


def colorref(rgb_word: int) -> int:
    """0x00RRGGBB to the Windows COLORREF 0x00BBGGRR."""
    return ((rgb_word & 0xFF) << 16) | (rgb_word & 0xFF00) | ((rgb_word >> 16) & 0xFF)


def position(name: str, value: object) -> Tuple[int, int]:
    """(x, y) from the top-left corner."""
    x, y = parts(name, value, 2, "(x, y)")
    return integer(f"{name} x", x), integer(f"{name} y", y)


def llround(v: float) -> int:
    """v rounded half away from zero, as C's llround (the command's rounding)."""
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def size(name: str, value: object, width: int, height: int) -> Tuple[int, int]:
    """A size for a picture of width x height: (w, h), (w, None) or (None, h)
    keeping the proportions, or the command's "WxH", "Wx", "xH", "N%"."""
    percent = 0.0
    w: Optional[int]
    h: Optional[int]
    if isinstance(value, str):
        text = value.strip()
        m = re.fullmatch(r"(\d*)[xX](\d*)", text)
        if text.endswith("%"):
            try:
                percent = float(text[:-1])
            except ValueError:
                percent = 0.0
            if not (percent > 0 and math.isfinite(percent)):
                raise ValueError(f"{name}: {brief(value)} is not a percentage above 0")
            w = h = None
        elif m and (m.group(1) or m.group(2)):
            w = int(m.group(1)) if m.group(1) else None
            h = int(m.group(2)) if m.group(2) else None
        else:
            raise ValueError(f"{name} must be (width, height) or 'WxH', 'Wx', 'xH', 'N%' (got {brief(value)})")
    else:
        a, b = parts(name, value, 2, "(width, height), one of them may be None")
        if a is None and b is None:
            raise ValueError(f"{name} must be (width, height), one of them may be None (got {brief(value)})")
        w = None if a is None else integer(f"{name} width", a, 1, INT32_MAX)
        h = None if b is None else integer(f"{name} height", b, 1, INT32_MAX)
    if percent > 0:
        w = max(1, llround(min(1e12, width * percent / 100)))
        h = max(1, llround(min(1e12, height * percent / 100)))
    elif w is None:
        assert h is not None
        w = max(1, llround(min(1e12, float(width) * h / height)))
    elif h is None:
        h = max(1, llround(min(1e12, float(height) * w / width)))
    if w < 1 or h < 1:
        raise ValueError(f"{name}: sides must be 1 or more (got {w} x {h})")
    if w > INT32_MAX or h > INT32_MAX or w * h > MAX_PIXELS:
        raise ValueError(f"{name} {w} x {h} is too large for the library (at most {MAX_PIXELS} pixels)")
    return w, h
