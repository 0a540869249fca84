"""Areas given from the top-left corner, as the library's stored rows."""

from __future__ import annotations

from typing import Tuple

from . import _args
from ._block import Block
from ._lib import RECT


def area_size(size: Tuple[int, int], block: Block) -> Tuple[int, int]:
    return _args.size("size", size, block.width, block.height)


def area_from_top(block: Block, x: int, y: int, w: int, h: int) -> RECT:
    # Rows from the top to stored rows (bottom first): the area's top row y
    # is stored row height - 1 - y.
    return RECT(x, block.height - y - h, x + w, block.height - y)
