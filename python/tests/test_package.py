"""The package as a user's tools see it: the names it offers and the type
hints of everything public."""

from __future__ import annotations

import inspect
import types
import typing

import pytest

import pixvane
import pixvane.dask


def test_dir_shows_only_the_packages_own_names():
    names = dir(pixvane)
    assert names == sorted({*pixvane.__all__, "dask", "__version__"})
    for name in names:
        value = getattr(pixvane, name)
        assert not isinstance(value, types.ModuleType) or name == "dask", name
    assert pixvane.dask.process is not None


def public_callables():
    """Every public function, method and property of the package."""
    for module in (pixvane, pixvane.dask):
        for name in module.__all__:
            value = getattr(module, name)
            if not inspect.isclass(value):
                yield f"{module.__name__}.{name}", value
                continue
            for attr in dir(value):
                if attr.startswith("_") and attr not in ("__init__", "__enter__", "__exit__", "__array__"):
                    continue
                member = inspect.getattr_static(value, attr)
                if isinstance(member, property):
                    member = member.fget
                elif isinstance(member, (classmethod, staticmethod)):
                    member = member.__func__
                if inspect.isfunction(member):
                    yield f"{name}.{attr}", member


@pytest.mark.parametrize("name, function", list(public_callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_type_hints_resolve(name, function):
    hints = typing.get_type_hints(function)
    assert "return" in hints or function.__name__ == "__init__", name
