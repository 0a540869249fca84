"""The methods made from the step registry, walked step by step and option
by option: Python takes what the command takes, at each range's edges and
every choice word, and refuses the rest with the command's message; every
method's signature, hints and docstring follow the registry, and the
checked-in stub is the one the registry gives."""

from __future__ import annotations

import inspect
import math
import os
import shutil
import subprocess
import sys
import typing
from pathlib import Path

import numpy as np
import pytest

import pixvane
from pixvane import Image, _make, _steps, _stub

from conftest import picture

PACKAGE = Path(pixvane.__file__).resolve().parent


@pytest.fixture(scope="module")
def dll():
    return _steps.steps_library()


@pytest.fixture(scope="module")
def registry(dll):
    return _steps.registry(dll)


def methods(registry):
    return [s for s in registry if s.name not in _make.NOT_METHODS]


# The picture the registry's examples are written for (the gallery's).
EXAMPLE_SIZE = (512, 336)


def example_arguments(step: _steps.Step, overlay: Image) -> dict:
    """The step's first example (the step alone) as keyword arguments."""
    words = step.examples[0].split(" ")
    assert words[0] == step.name, step.examples[0]
    options = {o.name: o for o in step.options}
    given, i = {}, 1
    while i < len(words):
        word = words[i]
        if word.startswith("--"):
            name, _, value = word[2:].partition("=")
            o = options[name]
            if o.kind not in (_steps.FLAG,) and not value:
                i += 1
                value = words[i]
        else:
            o, value = options[step.positional], word
        i += 1
        if o.kind == _steps.FLAG:
            given[_make.python_name(o.name)] = True
        elif o.kind == _steps.IMAGE:
            given[_make.python_name(o.name)] = overlay
        else:
            given[_make.python_name(o.name)] = {_steps.INTEGER: int, _steps.REAL: float}.get(o.kind, str)(value)
    return given


@pytest.fixture(scope="module")
def source():
    return picture(*EXAMPLE_SIZE)


def run(step: _steps.Step, source: np.ndarray, **arguments) -> None:
    """The method on a fresh copy of the picture; the exception it raises."""
    with Image.from_array(source) as im, Image.from_array(picture(40, 30, seed=5)) as overlay:
        given = example_arguments(step, overlay)
        given.update(arguments)
        out = getattr(im, _make.python_name(step.name))(**given)
        if out is not None:
            out.close()


def edges(option: _steps.Option):
    """The range's two ends and the values just past them, as Python values
    and as the command's words."""
    if option.kind == _steps.INTEGER:
        low, high = int(option.min), int(option.max)
        return (low, high), (low - 1, high + 1)
    return (option.min, option.max), (math.nextafter(option.min, -math.inf), math.nextafter(option.max, math.inf))


def word(value) -> str:
    return repr(value) if isinstance(value, float) else str(value)


def ranged(registry):
    return [(s, o) for s in methods(registry) for o in s.options if o.kind in (_steps.INTEGER, _steps.REAL)]


def test_every_range_is_the_commands_at_its_edges(dll, registry, source):
    cases = ranged(registry)
    assert cases
    for step, option in cases:
        name = _make.python_name(option.name)
        inside, past = edges(option)
        for value in inside:
            run(step, source, **{name: value})
        for value in past:
            with pytest.raises(ValueError) as refused:
                run(step, source, **{name: value})
            expected = _steps.check(dll, step.name, [(option.name, word(value).encode())])
            assert expected and str(refused.value) == expected, (step.name, option.name, value)


def test_every_choice_word_is_taken_and_no_other(dll, registry, source):
    cases = [(s, o) for s in methods(registry) for o in s.options if o.kind == _steps.CHOICE]
    assert cases
    for step, option in cases:
        name = _make.python_name(option.name)
        for choice in option.choices:
            run(step, source, **{name: choice})
        with pytest.raises(ValueError) as refused:
            run(step, source, **{name: "no-such-word"})
        assert str(refused.value) == _steps.check(dll, step.name, [(option.name, b"no-such-word")])


def test_a_refused_value_is_checked_as_the_command_checks_it(command, tmp_path, dll):
    # One of the walk's messages against the program itself, and the two
    # sides of one edge: the double the command reads is the one Python had.
    from PIL import Image as PILImage

    PILImage.fromarray(picture(), "RGBA").save(tmp_path / "in.png")
    past = math.nextafter(10.0, math.inf)
    status, err = command(tmp_path / "in.png", "blur", f"--sigma={past!r}", "-o", tmp_path / "out.png")
    assert status != 0
    assert err.strip() == "pixvane: " + _steps.check(dll, "blur", [("sigma", repr(past).encode())])
    with Image.from_array(picture()) as im:
        im.blur(10.0).close()
        with pytest.raises(ValueError, match="--sigma"):
            im.blur(past)


def written(default, option: _steps.Option):
    """A method's default as the command writes it; None for none."""
    if option.kind == _steps.FLAG:
        assert default is False
        return None
    if default is None or default is inspect.Parameter.empty:
        return None
    if isinstance(default, tuple):
        return ",".join(map(str, default))
    if isinstance(default, float) and default.is_integer():
        return str(int(default))
    return str(default)


def test_methods_follow_the_registry(registry):
    for step in methods(registry):
        method = getattr(Image, _make.python_name(step.name))
        params = list(inspect.signature(method).parameters.values())[1:]
        by_name = {_make.python_name(o.name): o for o in step.options}
        assert {p.name for p in params} == set(by_name), step.name
        if step.positional:
            assert params[0].name == _make.python_name(step.positional), step.name
        required = [p.default is inspect.Parameter.empty for p in params]
        assert required == sorted(required, reverse=True), f"{step.name}: a required option after an optional one"
        for p in params:
            o = by_name[p.name]
            assert (p.default is inspect.Parameter.empty) == o.required, (step.name, p.name)
            assert written(p.default, o) == o.default, (step.name, p.name)
        hints = typing.get_type_hints(method)
        assert set(hints) == set(by_name) | {"return"}
        assert hints["return"] is (type(None) if step.in_place else Image), step.name
        assert step.summary[1:] in method.__doc__ and all(o.help in method.__doc__ for o in step.options)
    assert Image.grey is Image.gray
    assert not hasattr(Image, "thumbnail")  # pixvane.thumbnail reads the file reduced


def test_in_place_steps_change_the_image_and_give_none(registry):
    a = picture()
    for step in methods(registry):
        if step.in_place:
            with Image.from_array(a) as im, Image.from_array(picture(9, 7, seed=4)) as ov:
                given = example_arguments(step, ov)
                # At the corner, where the picture is: the examples' places are the gallery's.
                given.update({k: (1, 1) for k, v in given.items() if k == "at"})
                given.update({k: (5, 5) for k, v in given.items() if k == "size"})
                assert getattr(im, _make.python_name(step.name))(**given) is None
                assert not np.array_equal(im.to_array("RGBA"), a), step.name


def test_wrong_types_name_the_option(rgba):
    cases = [
        (lambda im: im.blur("soft"), "blur: sigma must be a number"),
        (lambda im: im.light(1.5), "light: brightness must be a whole number"),
        (lambda im: im.wind(5, random="yes"), "wind: random must be True or False"),
        (lambda im: im.paste(rgba), "paste: image must be a pixvane.Image"),
        (lambda im: im.filter([[1, 0.5]]), "filter: kernel must be rows of whole numbers"),
        (lambda im: im.filter(np.ones((3, 3))), "filter: kernel must be whole-number weights"),
        (lambda im: im.crop(7), "crop: size must be 'WxH' or"),
        (lambda im: im.flip(0), "flip: mode must be text"),
    ]
    with Image.from_array(rgba) as im:
        for call, message in cases:
            with pytest.raises(TypeError, match=message):
                call(im)


def test_a_message_longer_than_its_buffer_is_cut_inside_it(rgba):
    with Image.from_array(rgba) as im, pytest.raises(ValueError) as refused:
        im.resize("x" * 300_000)
    text = str(refused.value)
    assert text.startswith("resize: --size: 'xxx") and len(text.encode()) < _steps.MESSAGE_SIZE


def test_an_image_given_as_its_own_overlay_reads_its_pixels_before_the_step():
    a = picture(20, 20)
    with Image.from_array(a) as im:
        im.paste(im, (5, 5))
        got = im.to_array("RGBA")
    expected = a.copy()
    expected[5:, 5:] = a[:15, :15]
    assert np.array_equal(got, expected)


def test_the_checked_in_stub_is_the_registrys(registry):
    # python3 -m pixvane._stub writes it again.
    assert (PACKAGE / "_methods.pyi").read_text(encoding="utf-8") == _stub.stub_text(registry)


def test_a_type_checker_sees_the_methods(tmp_path):
    if shutil.which("mypy") is None and subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                                        capture_output=True).returncode != 0:
        pytest.skip("no mypy (Debian: python3-mypy)")
    good = Path(__file__).with_name("typed_usage.py")
    bad = tmp_path / "wrong.py"
    bad.write_text("import pixvane\n\nwith pixvane.Image.new((8, 8)) as im:\n    im.blur('soft')\n"
                   "    n: int = im.gray()\n    im.resize('8x8', filter='cubic')\n")
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))

    def mypy(path: Path) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-m", "mypy", "--follow-imports=silent", "--no-incremental",
                               "--cache-dir", str(tmp_path / "cache"), str(path)],
                              capture_output=True, text=True, env=env, timeout=600)

    done = mypy(good)
    assert done.returncode == 0, done.stdout + done.stderr
    done = mypy(bad)
    assert done.returncode == 1 and done.stdout.count("error:") == 3, done.stdout
    assert '"blur"' in done.stdout and '"resize"' in done.stdout
