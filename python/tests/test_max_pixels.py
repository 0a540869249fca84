"""The pixel cap: pixvane.set_max_pixels for reading files and for jobs, and
the Dask runner's max_pixels, which its workers get."""

from __future__ import annotations

import numpy as np
import pytest

import pixvane
from pixvane import Image, _args
from pixvane.dask import run_job

DEFAULT = 178956970


@pytest.fixture
def restore_cap():
    previous = pixvane.max_pixels()
    yield
    pixvane.set_max_pixels(previous)


def write(path, width, height):
    with Image.from_array(np.zeros((height, width, 4), np.uint8)) as im:
        im.save(path)
    return path


def test_the_setting_takes_exactly_what_max_pixels_takes(restore_cap):
    assert pixvane.max_pixels() == DEFAULT
    assert pixvane.set_max_pixels(100) == DEFAULT
    assert pixvane.max_pixels() == 100
    # None and 0 leave the library's limit, the package's own constant.
    for none in (None, 0):
        pixvane.set_max_pixels(none)
        assert pixvane.max_pixels() == _args.MAX_PIXELS == 536870900
    pixvane.set_max_pixels(_args.MAX_PIXELS)
    assert pixvane.max_pixels() == _args.MAX_PIXELS
    for wrong in (-1, _args.MAX_PIXELS + 1):
        with pytest.raises(ValueError, match="limit must be between 0 and 536870900"):
            pixvane.set_max_pixels(wrong)
    for wrong in (True, 1.5, "100"):
        with pytest.raises(TypeError):
            pixvane.set_max_pixels(wrong)
    assert pixvane.max_pixels() == _args.MAX_PIXELS  # unchanged by the refusals


def test_open_is_held_by_the_cap(tmp_path, restore_cap):
    path = write(tmp_path / "11x10.png", 11, 10)
    pixvane.set_max_pixels(109)
    with pytest.raises(OSError, match=r"11 x 10 pixels is more than the 109 a picture may have \(--max-pixels N, "
                                      r"or pixvane.set_max_pixels"):
        pixvane.open(path)
    pixvane.set_max_pixels(110)
    with pixvane.open(path) as im:
        assert im.size == (11, 10)


@pytest.mark.parametrize(
    "words, cap, status, message",
    [
        (["resize", "11x10!"], 100, 1, "resize: the result of 11 x 10 pixels is more than the 100"),
        (["resize", "11x10!"], 110, 0, ""),
        (["gray"], 99, 1, "image too large, refused: 10 x 10 pixels is more than the 99"),
        (["gray"], 0, 0, ""),
    ],
)
def test_a_job_runs_under_the_cap_it_is_given(tmp_path, words, cap, status, message):
    source = write(tmp_path / "10x10.png", 10, 10)
    done, text = run_job(str(source), str(tmp_path / "out.png"), words, True, max_pixels=cap)
    assert done == status and message in text
    assert (tmp_path / "out.png").exists() == (status == 0)


def test_a_job_without_a_cap_takes_the_process_setting(tmp_path, restore_cap):
    source = write(tmp_path / "10x10.png", 10, 10)
    pixvane.set_max_pixels(99)
    done, text = run_job(str(source), str(tmp_path / "out.png"), ["gray"], True)
    assert done == 1 and "more than the 99" in text


def test_the_dask_runner_hands_its_cap_to_the_workers(tmp_path):
    pytest.importorskip("distributed")
    from pixvane.dask import process

    source = write(tmp_path / "10x10.png", 10, 10)
    with pytest.raises(ValueError, match="max_pixels must be between 0 and 536870900"):
        process(source, "gray", tmp_path / "out.png", max_pixels=-1)
    # The workers are processes of their own, at the default cap: only the
    # one handed to them refuses the result.
    summary = process(source, "resize 11x10!", tmp_path / "out.png", workers=1, max_pixels=100)
    assert not summary.done
    assert "more than the 100" in summary.failed[0][1]
    summary = process(source, "resize 11x10!", tmp_path / "out.png", workers=1, max_pixels=110)
    assert summary.done and not summary.failed
