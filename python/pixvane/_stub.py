"""Writes the stub of the step methods (_methods.pyi) from the step registry,
for editors and type checkers, which cannot see methods made at run time:

    python3 -m pixvane._stub [--build BUILD] [--check]

BUILD is a CMake build folder whose library is used (default: the one the
package finds). With --check nothing is written: exit status 1 when the
checked-in stub differs from the registry's.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import List

from . import _make, _steps

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_methods.pyi")

HEADER = '''"""The image methods that are the command's steps, as the step registry
declares them. Made by `python3 -m pixvane._stub`; do not edit."""

from typing import Literal, Optional

from ._convert import Colour, Kernel, Position, Size
from .image import Image

class StepMethods:
'''


def _quoted(doc: str) -> str:
    body = doc.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    return '"""' + "\n".join(("        " + line) if line and i else line for i, line in enumerate(body.splitlines())) + (
        '\n        """' if "\n" in body else '"""')


def _method(step: _steps.Step) -> str:
    params = ["self"]
    for p in _make.parameters(step):
        params.append(f"{p.name}: {p.annotation}" + ("" if p.option.required else f" = {p.default!r}"))
    result = "None" if step.in_place else "Image"
    name = _make.python_name(step.name)
    return f"    def {name}({', '.join(params)}) -> {result}:\n        {_quoted(_make.docstring(step))}\n"


def stub_text(steps: List[_steps.Step]) -> str:
    methods = [s for s in steps if s.name not in _make.NOT_METHODS]
    names = {_make.python_name(s.name) for s in methods}
    aliases = [f"    {alias} = {name}\n" for alias, name in _make.ALIASES.items() if name in names]
    return HEADER + "\n".join(_method(s) for s in methods) + ("\n" + "".join(aliases) if aliases else "")


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="CMake build folder whose lib/ holds the library")
    parser.add_argument("--check", action="store_true", help="compare with the checked-in stub, write nothing")
    args = parser.parse_args(argv)
    from ._lib import load_library

    lib = load_library(os.path.join(args.build, "lib")) if args.build else None
    text = stub_text(_steps.registry(_steps.steps_library(lib)))
    if args.check:
        with open(PATH, encoding="utf-8") as f:
            same = f.read() == text
        print(f"{PATH}: {'as the registry gives it' if same else 'differs from the registry: run python3 -m pixvane._stub'}")
        return 0 if same else 1
    with open(PATH, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
