"""Writes the ctypes prototypes of the image library's exports (_exports.py)
from their one declaration in include/pixvane.h, so that a new export needs
no Python edit:

    python3 pixvane/_exportgen.py [--header PIXVANE_H] [--check]

Every ``PIXVANE_EXPORT <type> PIXVANE_API <Name>(<args>);`` of the header
is one entry; the Windows services the header declares for Linux (no
PIXVANE_API) are not exports. A function type the header declares for an
argument, ``typedef <type> (PIXVANE_API *<Name>)(<args>);``, becomes a ctypes
function type of that name, called as the exports are (stdcall on 32-bit
Windows). A C type the map below does not know stops the
generator with its function's name: guessing a ctypes type would break the
stack, or the values, of every call. With --check nothing is written: exit
status 1 when the checked-in module differs from the header's.

It uses the standard library alone and is run by path, so that it works
before the package it writes for can be imported.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import Dict, List, NamedTuple, Tuple

HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, "_exports.py")
HEADER_PATH = os.path.join(HERE, os.pardir, os.pardir, "include", "pixvane.h")

# C type (const dropped, one space before each '*') to the ctypes type the
# binding passes. Handles and bitmaps are pointers; every integer here is 32
# bits wide on each platform, as the header's stand-ins are.
CTYPES: Dict[str, str] = {
    "void": "None",
    "void *": "c_void_p",
    "DIBHandle": "c_void_p",
    "HGLOBAL": "c_void_p",
    "HANDLE": "c_void_p",
    "HBITMAP": "c_void_p",
    "HDC": "c_void_p",
    "HGDIOBJ": "c_void_p",
    "LPVOID": "c_void_p",
    "int32_t": "c_int32",
    "LONG": "c_int32",
    "BOOL": "c_int32",
    "uint32_t": "c_uint32",
    "DWORD": "c_uint32",
    "UINT": "c_uint32",
    "COLORREF": "c_uint32",
    "float": "c_float",
    "char *": "c_char_p",
    "int32_t *": "POINTER(c_int32)",
    # Bytes handed over by address: a function type may return only such a
    # simple type, never a POINTER.
    "uint8_t *": "c_void_p",
    "RECT *": "POINTER(RECT)",
    "LPRECT": "POINTER(RECT)",
}

# The structures the map points to, written out from the header's own
# typedef so that their fields have one source too.
STRUCTS = ("RECT",)

_FUNCTION_TYPE = re.compile(r"typedef\s+([^;()]*?)\s*\(\s*PIXVANE_API\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;")
_DECLARATION = re.compile(r"PIXVANE_EXPORT\s+([^;()]*?)\s*\bPIXVANE_API\s+(\w+)\s*\(([^)]*)\)\s*;")
_COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)


class Prototype(NamedTuple):
    name: str
    result: str  # ctypes expression
    args: Tuple[str, ...]


class HeaderError(ValueError):
    """The header declares something the generator cannot bind faithfully."""


def _ctype(c_type: str, where: str, known: Dict[str, str] = CTYPES) -> str:
    tokens = re.findall(r"\w+|\*", c_type)
    stars = tokens.count("*")
    key = " ".join(t for t in tokens if t not in ("const", "*")) + (" " + "*" * stars if stars else "")
    if key not in known:
        raise HeaderError(f"{where}: C type {c_type.strip()!r} has no ctypes type in {os.path.basename(__file__)}")
    return known[key]


def _parameter_type(parameter: str) -> str:
    # "const RECT *rect" -> "const RECT *"; an unnamed parameter stays whole.
    m = re.fullmatch(r"(.*?[\s*])(\w+)", parameter.strip(), re.S)
    if m and re.search(r"\w", m.group(1).replace("const", "")):
        return m.group(1)
    return parameter


def _signatures(pattern: "re.Pattern[str]", text: str, known: Dict[str, str]) -> List[Prototype]:
    found = []
    for result, name, params in pattern.findall(text):
        params = " ".join(params.split())
        args = [] if params in ("", "void") else [p for p in params.split(",")]
        found.append(Prototype(name, _ctype(result, f"{name}'s result", known),
                               tuple(_ctype(_parameter_type(p), f"{name}'s argument {i + 1}", known)
                                     for i, p in enumerate(args))))
    return found


def function_types(header_text: str) -> List[Prototype]:
    """The function types the header declares, in its order. HeaderError for
    one whose types are not in CTYPES."""
    return _signatures(_FUNCTION_TYPE, _COMMENT.sub(" ", header_text), CTYPES)


def prototypes(header_text: str) -> List[Prototype]:
    """The header's exports in their order there. HeaderError for one whose
    types are not in CTYPES or the header's function types, or when the
    header declares none."""
    known = dict(CTYPES, **{t.name: t.name for t in function_types(header_text)})
    found = _signatures(_DECLARATION, _COMMENT.sub(" ", header_text), known)
    if not found:
        raise HeaderError("no PIXVANE_EXPORT ... PIXVANE_API declarations")
    return found


def _struct_fields(header_text: str, name: str) -> List[Tuple[str, str]]:
    text = _COMMENT.sub(" ", header_text)
    m = re.search(r"typedef\s+struct\s+\w*\s*\{([^}]*)\}\s*" + name + r"\b", text)
    if not m:
        raise HeaderError(f"no typedef struct ... {name} in the header")
    fields = []
    for member in m.group(1).split(";"):
        if member.strip():
            c_type, field = _parameter_type(member), member.split()[-1]
            fields.append((field, _ctype(c_type, f"{name}.{field}")))
    return fields


def module_text(header_text: str) -> str:
    protos, types = prototypes(header_text), function_types(header_text)
    used = " ".join(e for p in protos + types for e in (p.result,) + p.args)
    names = sorted({w for w in re.findall(r"\b(?:c_\w+|POINTER)\b", used)} | {"c_int32"})
    out = ['"""The image library\'s exports as ctypes declares them: name -> (result',
           "type, argument types), in include/pixvane.h's order. Made from that header",
           'by `python3 pixvane/_exportgen.py` (the build\'s python-stub target); do not edit."""',
           "",
           "import ctypes",
           f"from ctypes import {', '.join(names)}",
           "from typing import Dict, Tuple",
           ""]
    for struct in STRUCTS:
        fields = ", ".join(f'("{f}", {t})' for f, t in _struct_fields(header_text, struct))
        out += ["", f"class {struct}(ctypes.Structure):",
                f'    """The Windows ``{struct}`` as include/pixvane.h declares it."""', "",
                f"    _fields_ = [{fields}]", ""]
    if types:
        # WINFUNCTYPE exists on Windows alone; on 64-bit Windows it is the
        # one convention there is, as CFUNCTYPE everywhere else.
        out += ["", "# The function types of arguments, called as the exports are.",
                '_FUNCTYPE = getattr(ctypes, "WINFUNCTYPE", ctypes.CFUNCTYPE)']
        out += [f"{t.name} = _FUNCTYPE({', '.join((t.result,) + t.args)})" for t in types]
        out.append("")
    out += ["", "PROTOTYPES: Dict[str, Tuple[object, Tuple[object, ...]]] = {"]
    for p in protos:
        args = ", ".join(p.args) + ("," if len(p.args) == 1 else "")
        out.append(f'    "{p.name}": ({p.result}, ({args})),')
    out.append("}")
    return "\n".join(out) + "\n"


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--header", default=HEADER_PATH, help="the library's header (default: the source tree's)")
    parser.add_argument("--check", action="store_true", help="compare with the checked-in module, write nothing")
    args = parser.parse_args(argv)
    with open(args.header, encoding="utf-8") as f:
        try:
            text = module_text(f.read())
        except HeaderError as e:
            print(f"{args.header}: {e}", file=sys.stderr)
            return 2
    try:
        with open(PATH, encoding="utf-8") as f:
            same = f.read() == text
    except FileNotFoundError:
        same = False
    if args.check:
        print(f"{PATH}: {'as the header gives it' if same else 'differs from the header: run python3 pixvane/_exportgen.py'}")
        return 0 if same else 1
    if not same:
        # The package imports this module: never leave it half written.
        with open(PATH + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(PATH + ".tmp", PATH)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
