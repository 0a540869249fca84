"""The image methods that are the command's steps, made from the step
registry (_make.py) into StepMethods, the class Image takes them from.

They are made when first looked for (an attribute of an image or of the
class that is not there yet, ``dir()``, ``help()``), not at import: the
library, and with it the registry, may be chosen after import with
``pixvane.load_library``. ``python -m pixvane._stub`` writes the same
methods as a stub (_methods.pyi) for editors and type checkers.
"""

from __future__ import annotations

import threading
from typing import Any, List

from . import _make, _steps

_install_lock = threading.Lock()
_installed = False


def install() -> None:
    """Makes the methods from the registry of the library in use, once.
    OSError when the library or its steps cannot be loaded."""
    global _installed
    with _install_lock:
        if _installed:
            return
        for name, method in _make.step_methods(_steps.registry(_steps.steps_library())).items():
            setattr(StepMethods, name, method)
        _installed = True


def _find(owner: Any, name: str, get: Any) -> Any:
    if name.startswith("_") or _installed:
        raise AttributeError(f"{owner!r} has no attribute {name!r}")
    try:
        install()
    except OSError as e:
        raise AttributeError(f"{name!r}: the image methods are made from the library's steps, "
                             f"which cannot be loaded ({e})") from e
    return get(owner, name)


class _MadeOnDemand(type):
    def __getattr__(cls, name: str) -> Any:
        return _find(cls, name, type.__getattribute__)

    def __dir__(cls) -> List[str]:
        try:
            install()
        except OSError:
            pass
        return list(type.__dir__(cls))


class StepMethods(metaclass=_MadeOnDemand):
    """The image's methods that are the command's steps (see the module)."""

    __slots__ = ()

    def __getattr__(self, name: str) -> Any:
        return _find(self, name, object.__getattribute__)

    def __dir__(self) -> List[str]:
        dir(type(self))  # makes the methods
        return list(object.__dir__(self))
