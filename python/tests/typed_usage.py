"""Used as a user would use the package, for a type checker to accept
(test_steps.py runs mypy on it): the step methods as the stub gives them."""

from __future__ import annotations

from typing import Optional

import numpy as np

import pixvane


def tidy(path: str) -> Optional[pixvane.Image]:
    with pixvane.open(path) as im:
        small: pixvane.Image = im.resize((1200, None), filter="mitchell", linear=True)
        small.paste(im.crop("64x64", at=(0, 0)), at="10,10")
        grey = small.gray().normalize().sharpen(2.0).filter([[0, -1, 0], [-1, 5, -1], [0, -1, 0]])
        grey.colorkey(small, "#ff00ff")
        out = grey.blur(sigma=1).wind(12, "left", random=True).light(brightness=10)
        array: np.ndarray = out.to_array()
        return None if array.size == 0 else out
