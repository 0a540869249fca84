"""Making the image methods that are the command's steps from the step
registry: one method per step, with its signature, annotations and
docstring, calling the step through PixvaneRunStep (see _methods.py for
when they are made, _stub.py for their stub).
"""

from __future__ import annotations

import ctypes
import keyword
import shlex
import struct
import threading
from typing import Any, Dict, List, Literal, NamedTuple, Optional, Sequence, Tuple

from . import _convert, _steps
from ._block import Block, ClosedImageError, begin_call, end_call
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

    __slots__ = ("name", "cname", "address", "in_place", "option_names", "option_addresses")

    def __init__(self, step: _steps.Step) -> None:
        self.name = step.name
        # Kept for the addresses the call structure and its arguments are given.
        self.cname = ctypes.create_string_buffer(step.name.encode("utf-8"))
        self.address = ctypes.addressof(self.cname)
        self.in_place = step.in_place
        self.option_names = {o.name: ctypes.create_string_buffer(o.name.encode("utf-8")) for o in step.options}
        self.option_addresses = {name: ctypes.addressof(b) for name, b in self.option_names.items()}


class _Runner(NamedTuple):
    """The step functions of one image library, as a call uses them."""

    lib: Library
    run: Any  # PixvaneRunStepLocked
    free: Any  # PixvaneFreeLocked


_runners: Dict[int, _Runner] = {}


def _new_runner(lib: Library) -> _Runner:
    dll = _steps.steps_library(lib)
    runner = _runners[id(lib)] = _Runner(lib, dll.PixvaneRunStepLocked, dll.PixvaneFreeLocked)
    return runner


def _failure(lib: Library, block: Block, step: _Step, buffer: ctypes.Array) -> Exception:
    if not lib.IsValidDIBHandle(block.handle):
        return ValueError(f"{step.name}: the image's handle no longer names a valid image (freed or changed elsewhere)")
    text = _steps.message(buffer)
    # Every argument having been taken, a step that gets no result from the
    # library had no memory for it.
    return MemoryError(text) if "out of memory" in text else ValueError(text)


# Where a call's structure, its arguments and their texts lie in a thread's
# scratch block: the structure first, then the arguments, then the texts.
_CALL_IN, _ = _steps.packing(_steps.StepCall, ("image", "step", "args", "count", "flags"))
_CALL_FIXED, _FIXED_AT = _steps.packing(_steps.StepCall, ("max_pixels", "message", "message_size"))
_RESULT, _RESULT_AT = _steps.packing(_steps.StepCall, ("flags", "pixels", "width", "height"))
_FLAGS, _FLAGS_AT = _steps.packing(_steps.StepCall, ("flags",))
_ARG, _ = _steps.packing(_steps.StepArg, ("name", "value", "image", "image_flags"), whole=True)
_ARG_SIZE = ctypes.sizeof(_steps.StepArg)
_ARGS_AT = -(-ctypes.sizeof(_steps.StepCall) // 8) * 8


class _Scratch:
    """What a call hands the library, one a thread: one block for the call
    structure, its arguments and their texts, written by struct, and the
    message buffer. A call runs no other inside it, and the message is read
    before the thread's next call."""

    __slots__ = ("message", "block", "address", "view", "ref", "packed")

    def __init__(self) -> None:
        self.message = ctypes.create_string_buffer(_steps.MESSAGE_SIZE)
        self.room(1024)

    def room(self, size: int) -> None:
        """A block of `size` bytes from here on, the fixed fields set."""
        self.block = ctypes.create_string_buffer(size)
        self.address = ctypes.addressof(self.block)
        self.view = memoryview(self.block).cast("B")
        self.ref = ctypes.byref(self.block)
        # Arguments without images, as packed at their place in this block,
        # by the arguments: the same arguments pack to the same bytes.
        self.packed: Dict[Tuple[Tuple[int, Optional[bytes], Any], ...], bytes] = {}
        _CALL_FIXED.pack_into(self.block, _FIXED_AT, 0, ctypes.addressof(self.message), _steps.MESSAGE_SIZE)


class _ThreadScratch(threading.local):
    # Read once a call: a thread-local's attributes cost several times a
    # plain object's, and a call reads the scratch's a dozen times.
    def __init__(self) -> None:
        self.scratch = _Scratch()


_scratches = _ThreadScratch()


# Arguments of at most this many bytes packed, for at most this many sets
# of them a thread, are kept for calls made again with the same ones.
_PACKED_BYTES = 1024
_PACKED_SETS = 64


def _arguments(scratch: _Scratch, given: Sequence[Tuple[int, Optional[bytes], Any]], others: Tuple[Block, ...]) -> None:
    """Puts the arguments in the scratch block: as an earlier call with the
    same ones and no image among them packed them, or packed now."""
    key = None
    if not others:
        key = tuple(given)
        packed = scratch.packed.get(key)
        if packed is not None:
            scratch.view[_ARGS_AT:_ARGS_AT + len(packed)] = packed
            return
    try:
        end = _pack(scratch, given, others)
    except (ValueError, IndexError, struct.error):
        need = _ARGS_AT + len(given) * _ARG_SIZE + sum(len(v) + 1 for _, v, _ in given if v is not None)
        scratch.room(max(need, 2 * len(scratch.view)))
        end = _pack(scratch, given, others)
    if key is not None and end - _ARGS_AT <= _PACKED_BYTES:
        if len(scratch.packed) >= _PACKED_SETS:
            scratch.packed.clear()
        scratch.packed[key] = bytes(scratch.view[_ARGS_AT:end])


def _pack(scratch: _Scratch, given: Sequence[Tuple[int, Optional[bytes], Any]], others: Tuple[Block, ...]) -> int:
    """Writes the arguments after the call structure and their texts after
    them, each ended by a zero byte: where the texts end. ValueError,
    IndexError or struct.error when the block is too small for them."""
    block, view, base = scratch.block, scratch.view, scratch.address
    at = _ARGS_AT
    text = at + len(given) * _ARG_SIZE
    j = 0
    for name, value, other in given:
        where = 0
        if value is not None:
            end = text + len(value)
            view[text:end] = value
            view[end] = 0
            where = base + text
            text = end + 1
        if other is None:
            _ARG.pack_into(block, at, name, where, 0, 0)
        else:
            _ARG.pack_into(block, at, name, where, others[j].handle, other._flags)
            j += 1
        at += _ARG_SIZE
    return text


def _call(image: Any, step: _Step, given: Sequence[Tuple[int, Optional[bytes], Any]]) -> Any:
    """Runs the step on `image` with (address of the option's name, value
    text, image or None) arguments: a new image, or None for a step that
    changes `image`."""
    block = image._block
    if block is None:
        raise ClosedImageError("the image is closed")
    others: Tuple[Block, ...] = ()
    for _, _, other in given:
        if other is not None:
            # Read once: another thread may close it meanwhile, and this
            # call then uses the block it took.
            b = other._block
            if b is None:
                raise ClosedImageError("the image is closed")
            others += (b,)
    lib = block.lib
    free = None
    begin_call(block, others)
    out = pixels = width = height = 0
    try:
        runner = _runners.get(id(lib))
        if runner is None or runner.lib is not lib:
            runner = _new_runner(lib)
        free = runner.free
        scratch = _scratches.scratch
        n = len(given)
        if n:
            _arguments(scratch, given, others)
        _CALL_IN.pack_into(scratch.block, 0, block.handle, step.address, scratch.address + _ARGS_AT, n, image._flags)
        # A step that draws random numbers runs on a fresh thread of the C
        # side's, so the same call gives the same picture.
        out = runner.run(scratch.ref)
        if not out:
            raise _failure(lib, block, step, scratch.message)
        if step.in_place:
            image._flags = _FLAGS.unpack_from(scratch.block, _FLAGS_AT)[0]
            out = 0  # the image's own handle: nothing to take charge of
            return None
        flags, pixels, width, height = _RESULT.unpack_from(scratch.block, _RESULT_AT)
    finally:
        made = end_call(block, others, lib, out, pixels, width, height, free)
    return type(image)._wrap(made, image._meta, flags)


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
    made = _Step(step)
    env: Dict[str, Any] = {"_call": _call, "_step": made, "_image": _image_argument}
    signature, body = [], []
    for i, p in enumerate(params):
        o = p.option
        env[f"_n{i}"] = made.option_addresses[o.name]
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
    head = f"def {name}(self, {', '.join(signature)}):" if signature else f"def {name}(self):"
    if body:
        lines = [head, "    _g = []", *("    " + line for line in body), "    return _call(self, _step, _g)"]
    else:
        lines = [head, "    return _call(self, _step, ())"]
    source = "\n".join(lines)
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
