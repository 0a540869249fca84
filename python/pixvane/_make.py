"""Making the image methods that are the command's steps from the step
registry: one method per step, with its signature, annotations and
docstring, calling the step through PixvaneRunStep (see _methods.py for
when they are made, _stub.py for their stub).
"""

from __future__ import annotations

import ctypes
import keyword
import shlex
import threading
from typing import Any, Dict, List, Literal, NamedTuple, Optional, Tuple

from . import _convert, _steps
from ._block import Block
from ._lib import Library

# Python names for steps besides their own, as the command's help lists them.
ALIASES = {"grey": "gray"}
# Steps that are no method: pixvane.thumbnail(source, size) reads the file
# reduced, and an Image.thumbnail that returned a new image would be taken
# for Pillow's, which changes the image in place.
NOT_METHODS = {"thumbnail"}


class Parameter(NamedTuple):
    option: _steps.Option
    name: str  # the Python name
    default: Any  # the Python default; required options have none
    annotation: str


def python_name(name: str) -> str:
    n = name.replace("-", "_")
    return n + "_" if keyword.iskeyword(n) else n


def parameters(step: _steps.Step) -> List[Parameter]:
    """The step's options in the method's order: the positional option
    first, then the others as declared; required ones before the rest."""
    order = sorted(range(len(step.options)),
                   key=lambda i: (not step.options[i].required, step.options[i].name != step.positional, i))
    return [Parameter(step.options[i], python_name(step.options[i].name), _convert.default(step.options[i]),
                      _convert.annotation(step.options[i])) for i in order]


def _number(v: float) -> str:
    return str(int(v)) if float(v).is_integer() else repr(v)


def docstring(step: _steps.Step) -> str:
    """Summary, notes, each option with its range, choices and default, and
    the examples as the command writes them."""
    lines = [step.summary[:1].upper() + step.summary[1:] + "."]
    if step.notes:
        lines += ["", *step.notes.splitlines()]
    params = parameters(step)
    if params:
        lines += ["", "Options (the command's --name):"]
    for p in params:
        o = p.option
        facts = []
        if o.kind in (_steps.INTEGER, _steps.REAL):
            facts.append(f"{_number(o.min)} to {_number(o.max)}")
        if o.choices:
            facts.append("one of " + ", ".join(repr(w) for w in o.choices))
        if o.required:
            facts.append("required")
        elif o.default is not None:
            facts.append(f"default {p.default!r}")
        lines.append(f"    {p.name}: {o.help}" + (f" ({'; '.join(facts)})" if facts else ""))
    lines += ["", "Returns None: the image itself is changed." if step.in_place else "Returns a new image."]
    if step.examples:
        lines += ["", "As the command writes it:"]
        lines += [f"    pixvane in.png {' '.join(shlex.quote(w) for w in e.split(' '))} -o out.png" for e in step.examples]
    return "\n".join(lines)


class _Step:
    """What a call needs of its step, made once."""

    __slots__ = ("name", "cname", "in_place")

    def __init__(self, step: _steps.Step) -> None:
        self.name = step.name
        self.cname = step.name.encode("utf-8")
        self.in_place = step.in_place


_dlls: Dict[int, Tuple[Library, ctypes.CDLL]] = {}


def _dll_for(lib: Library) -> ctypes.CDLL:
    found = _dlls.get(id(lib))
    if found is None or found[0] is not lib:
        found = (lib, _steps.steps_library(lib))
        _dlls[id(lib)] = found
    return found[1]


def _failure(lib: Library, block: Block, step: _Step, buffer: ctypes.Array) -> Exception:
    if not lib.IsValidDIBHandle(block.handle):
        return ValueError(f"{step.name}: the image's handle no longer names a valid image (freed or changed elsewhere)")
    text = _steps.message(buffer)
    # Every argument having been taken, a step that gets no result from the
    # library had no memory for it.
    return MemoryError(text) if "out of memory" in text else ValueError(text)


class _Scratch(threading.local):
    """The message buffer and the flags word of a call, made once a thread:
    a call runs no other inside it, and the message is read before the
    thread's next call."""

    def __init__(self) -> None:
        self.message = ctypes.create_string_buffer(_steps.MESSAGE_SIZE)
        self.flags = ctypes.c_int32()
        self.flags_ref = ctypes.byref(self.flags)


_scratch = _Scratch()


def _call(image: Any, step: _Step, given: List[Tuple[bytes, Optional[bytes], Any]]) -> Any:
    """Runs the step on `image` with (name, value text, image or None)
    arguments: a new image, or None for a step that changes `image`."""
    block = image._use()
    held: List[Block] = []
    try:
        lib = block.lib
        dll = _dll_for(lib)
        n = len(given)
        array = (_steps.StepArg * n)() if n else None
        for i, (name, value, other) in enumerate(given):
            arg = array[i]  # type: ignore[index]
            arg.name = name
            arg.value = value
            if other is not None:
                held.append(other._use())
                arg.image = held[-1].handle
                arg.image_flags = other._flags
        scratch = _scratch
        flags = scratch.flags
        flags.value = image._flags
        buffer = scratch.message
        # A step that draws random numbers runs on a fresh thread of the C
        # side's, so the same call gives the same picture.
        out = dll.PixvaneRunStep(block.handle, scratch.flags_ref, step.cname, array, n, 0, buffer,
                                 _steps.MESSAGE_SIZE)
        if not out:
            raise _failure(lib, block, step, buffer)
        if step.in_place:
            image._flags = flags.value
            return None
        return type(image)._wrap(Block(lib, out), image._meta, flags=flags.value)
    finally:
        for b in held:
            b.release()
        block.release()


def _image_argument(label: str, v: Any) -> Any:
    from .image import Image

    if not isinstance(v, Image):
        raise TypeError(f"{label} must be a pixvane.Image (got {type(v).__name__})")
    return v


def make_method(step: _steps.Step, namespace: Dict[str, Any]) -> Any:
    """The method for `step`. Its code is written out for the step, as
    dataclasses writes __init__: real parameters, and per call no more than
    a converter for each option given."""
    params = parameters(step)
    env: Dict[str, Any] = {"_call": _call, "_step": _Step(step), "_image": _image_argument}
    signature, body = [], []
    for i, p in enumerate(params):
        o = p.option
        env[f"_n{i}"] = o.name.encode("utf-8")
        env[f"_l{i}"] = f"{step.name}: {p.name}"
        env[f"_c{i}"] = _convert.KINDS[o.kind].convert
        env[f"_d{i}"] = p.default
        signature.append(p.name if o.required else f"{p.name}=_d{i}")
        if o.kind == _steps.IMAGE:
            add = [f"_g.append((_n{i}, None, _image(_l{i}, {p.name})))"]
        elif o.kind == _steps.FLAG:
            add = [f"_c{i}(_l{i}, {p.name})", f"if {p.name}:", f"    _g.append((_n{i}, None, None))"]
        else:
            add = [f"_g.append((_n{i}, _c{i}(_l{i}, {p.name}), None))"]
        if o.required:
            body += add
        else:
            # A value left at its default is not given, as an option left
            # out of the command's words: some steps tell the two apart.
            body += [f"if {p.name} is not _d{i}:"] + ["    " + line for line in add]
    name = python_name(step.name)
    source = "\n".join([f"def {name}(self, {', '.join(signature)}):" if signature else f"def {name}(self):",
                        "    _g = []", *("    " + line for line in body), "    return _call(self, _step, _g)"])
    exec(compile(source, f"<pixvane step {step.name}>", "exec"), env)  # noqa: S102 - text made from the registry
    fn = env[name]
    fn.__qualname__ = f"Image.{name}"
    fn.__module__ = "pixvane.image"
    fn.__doc__ = docstring(step)
    fn.__annotations__ = {p.name: eval(p.annotation, namespace) for p in params}  # noqa: S307 - our own texts
    fn.__annotations__["return"] = None if step.in_place else namespace["Image"]
    return fn


def annotation_namespace() -> Dict[str, Any]:
    from .image import Image

    return {"Optional": Optional, "Literal": Literal, "Colour": _convert.Colour, "Size": _convert.Size,
            "Position": _convert.Position, "Kernel": _convert.Kernel, "Image": Image}


def step_methods(steps: List[_steps.Step]) -> Dict[str, Any]:
    """Python name: method, for every step that is a method, and the aliases."""
    namespace = annotation_namespace()
    methods = {python_name(s.name): make_method(s, namespace) for s in steps if s.name not in NOT_METHODS}
    for alias, name in ALIASES.items():
        if name in methods:
            methods[alias] = methods[name]
    return methods
