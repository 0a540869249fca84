"""Image ownership, numpy and Pillow interchange, refusals and threads."""

from __future__ import annotations

import ctypes
import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import pixvane
from pixvane import ClosedImageError, Image

from conftest import picture
from test_operations import CASES, overlay_array


def handle_is_live(handle: int) -> bool:
    # The library's global memory gives size 0 for a handle naming nothing.
    return pixvane.library().GlobalSize(handle) != 0


# -- ownership -------------------------------------------------------------


def test_each_way_of_letting_go_frees_the_block_once():
    base = pixvane.live_blocks()
    im = Image.new((8, 8))
    h = im.handle
    im.close()
    im.close()
    assert not handle_is_live(h) and pixvane.live_blocks() == base
    with Image.new((8, 8)) as im:
        h = im.handle
    assert not handle_is_live(h) and im.closed
    im = Image.new((8, 8))
    h = im.handle
    del im
    assert not handle_is_live(h) and pixvane.live_blocks() == base


def test_no_operation_leaves_a_block_behind(rgba):
    base = pixvane.live_blocks()
    made = pixvane.blocks_created()
    results = 0
    with Image.from_array(rgba) as im, Image.from_array(overlay_array()) as ov:
        for _, method, _ in CASES:
            out = method(im, ov)
            if out is not None:
                results += 1
                out.close()
    assert pixvane.blocks_created() - made > results
    assert pixvane.live_blocks() == base


def test_closed_image_refuses_every_use():
    im = Image.new((4, 4))
    other = Image.new((4, 4))
    im.close()
    for use in (lambda: im.gray(), lambda: im.to_array(), lambda: im.view(), lambda: im.size,
                lambda: im.handle, lambda: other.paste(im), lambda: im.save_bmp("x.bmp")):
        with pytest.raises(ClosedImageError, match="closed"):
            use()
    with pytest.raises(TypeError, match="pixvane.Image"):
        other.blend(np.zeros((4, 4, 4), np.uint8))
    other.close()


def test_view_keeps_the_pixels_until_it_is_gone():
    base = pixvane.live_blocks()
    im = Image.from_array(picture(6, 4))
    h = im.handle
    v = im.view()
    im.close()
    assert handle_is_live(h) and pixvane.live_blocks() == base + 1
    assert int(v.sum()) > 0  # still readable
    del v
    assert not handle_is_live(h) and pixvane.live_blocks() == base


@pytest.mark.parametrize("bi_size", [0, 124, 0x40000000])
def test_foreign_header_size_moves_no_pixel(bi_size):
    # A caller's block may hold any biSize; the pixels are at byte 40 all the
    # same, and nothing may read or hand out memory past the block.
    lib = pixvane.library()
    expected = picture(64, 64)
    with Image.from_array(expected) as made:
        raw = lib.BlurDIB(made.handle, 0.0)  # a copy the test then spoils
    block = lib.GlobalLock(raw)
    ctypes.c_uint32.from_address(block).value = bi_size
    lib.GlobalUnlock(raw)
    assert lib.IsValidDIBHandle(raw)
    with Image.from_handle(raw) as im:
        assert np.array_equal(im.to_array(), expected)
        v = im.view()
        assert v.ctypes.data == block + 40 and v.nbytes == 64 * 64 * 4
        assert np.array_equal(v[::-1, :, 2::-1], expected[..., :3])
        del v
        assert np.array_equal(im.resize((32, 32)).to_array().shape, (32, 32, 4))


def test_foreign_handles():
    lib = pixvane.library()
    for bad in (0, 12345, 0xDEAD0000):
        with pytest.raises(ValueError, match="no valid image"):
            Image.from_handle(bad)
    with pytest.raises(TypeError):
        Image.from_handle("1")
    raw = lib.ImgNewDib(3, 2, 0x00FF00, 0)
    with Image.from_handle(raw, own=False) as copy:
        assert copy.handle != raw and copy.to_array("RGBA")[0, 0].tolist() == [0, 255, 0, 255]
    assert handle_is_live(raw)
    with Image.from_handle(raw) as owner:
        assert owner.handle == raw
        with pytest.raises(ValueError, match="already belongs to an image"):
            Image.from_handle(raw)  # two owners would free it twice
    assert not handle_is_live(raw)
    im = Image.new((2, 2))
    h = im.detach()
    assert im.closed and handle_is_live(h)
    assert lib.FreeDIBHandle(h) is None  # 0: released by the caller, once
    spoilt = Image.new((4, 4))
    lib.FreeDIBHandle(spoilt.handle)  # behind the binding's back
    with pytest.raises(ValueError, match="no longer names a valid image"):
        spoilt.gray()
    spoilt.detach()
    v_owner = Image.new((2, 2))
    v = v_owner.view()
    with pytest.raises(BufferError):
        v_owner.detach()
    del v
    v_owner.close()


# -- numpy and Pillow -------------------------------------------------------


def test_arrays_round_trip_from_any_layout():
    a = picture(13, 9)
    wide = np.zeros((9, 26, 4), dtype=np.uint8)
    wide[:, ::2] = a
    views = {
        "contiguous": a,
        "every other column": wide[:, ::2],
        "upside-down view": a[::-1][::-1],
        "fortran order": np.asfortranarray(a),
        "channels gathered": np.stack([a[..., i] for i in range(4)], axis=-1),
    }
    for name, view in views.items():
        with Image.from_array(view) as im:
            assert np.array_equal(im.to_array(), a), name
            assert np.array_equal(im.to_array("RGB"), a[..., :3]), name
    with Image.from_array(a) as im:
        assert np.array_equal(np.asarray(im), a)
    with Image.from_array(a[..., :3]) as im:
        assert np.array_equal(im.to_array(), a[..., :3]), "an opaque picture comes back as RGB"
        out = im.to_array("RGBA")
        assert np.array_equal(out[..., :3], a[..., :3]) and (out[..., 3] == 255).all()
    t = np.ascontiguousarray(a.transpose(1, 0, 2))
    with Image.from_array(a.transpose(1, 0, 2)) as im:
        assert im.size == (9, 13) and np.array_equal(im.to_array(), t)


def test_view_is_the_library_layout():
    a = picture(5, 3)
    with Image.from_array(a) as im:
        v = im.view()
        assert v.shape == (3, 5, 4)
        # bottom row first, blue green red, fourth byte 255 - alpha
        assert v[0, 1].tolist() == [a[2, 1, 2], a[2, 1, 1], a[2, 1, 0], 255 - a[2, 1, 3]]
        v[0, 0] = (1, 2, 3, 0)
        assert im.to_array()[2, 0].tolist() == [3, 2, 1, 255]
        del v


def test_pillow_round_trips():
    from PIL import Image as PILImage

    a = picture(11, 7)
    with Image.from_pil(PILImage.fromarray(a, "RGBA")) as im:
        assert np.array_equal(im.to_array(), a)
        assert np.array_equal(np.asarray(im.to_pil()), a)
        assert np.array_equal(np.asarray(im.to_pil("RGB")), a[..., :3])
    grey = PILImage.fromarray(a[..., 1], "L")
    with Image.from_pil(grey) as im:
        assert np.array_equal(im.to_array("RGB"), np.asarray(grey.convert("RGB")))
    palette = PILImage.fromarray(a[..., :3], "RGB").quantize(8)
    palette.info["transparency"] = 0
    with Image.from_pil(palette) as im:
        assert np.array_equal(im.to_array(), np.asarray(palette.convert("RGBA")))


# -- refusals ----------------------------------------------------------------

nan = math.nan
# The package's own refusals: arguments that are no step's.
REFUSALS = [
    (lambda im: Image.new((0, 5)), "width"),
    (lambda im: Image.new((70000, 70000)), "too large"),
    (lambda im: Image.new((5, 5), "#12345"), "colour"),
    (lambda im: Image.new((5, 5), (256, 0, 0)), "colour\\[0\\] must be between 0 and 255"),
    (lambda im: im.resize((5, 5), background=(256, 0, 0)), "resize: background\\[0\\] must be between 0 and 255"),
    (lambda im: im.crop((5, 5, 5)), "crop: size must be 'WxH' or \\(width, height\\)"),
    (lambda im: pixvane.set_thread_count(-1), "count must be between 0"),
    (lambda im: im.to_array("BGR"), "mode must be one of"),
    (lambda im: Image.from_array(np.zeros((4, 4, 5), np.uint8)), "height x width \\(grey\\), x 2"),
    (lambda im: Image.from_array(np.zeros((4, 4, 1, 1), np.uint8)), "height x width \\(grey\\), x 2"),
    (lambda im: Image.from_array(np.zeros((0, 4, 3), np.uint8)), "at least 1 x 1"),
    (lambda im: pixvane.hsl_to_rgb((0, 0, 256)), "lightness must be between 0 and 255"),
]


@pytest.mark.parametrize("call, message", REFUSALS, ids=[m for _, m in REFUSALS])
def test_refused_arguments_name_themselves(rgba, call, message):
    with Image.from_array(rgba) as im:
        before = im.to_array()
        with pytest.raises(ValueError, match=message):
            call(im)
        assert np.array_equal(im.to_array(), before)


# Steps refuse what the command refuses, with its message: (call, the
# command's words for the same values). Among them the values the package
# once took while the command refused them.
STEP_REFUSALS = [
    (lambda im: im.light(1000), ["light", "--brightness=1000"]),
    (lambda im: im.emboss(500), ["emboss", "500"]),
    (lambda im: im.mosaic(5000), ["mosaic", "5000"]),
    (lambda im: im.wind(0), ["wind", "0"]),
    (lambda im: im.colorize(0, 200), ["colorize", "--hue=0", "--saturation=200"]),
    # A pair of sides is that exact size, which leaves nothing to pad.
    (lambda im: im.resize((30, 20), pad=True), ["resize", "30x20!", "--pad"]),
    (lambda im: im.light(2**31), ["light", "--brightness=2147483648"]),
    (lambda im: im.gamma(0), ["gamma", "0"]),
    (lambda im: im.gamma(nan), ["gamma", "nan"]),
    (lambda im: im.gamma(1e-50), ["gamma", "1e-50"]),
    (lambda im: im.colorize(hue=400), ["colorize", "--hue=400"]),
    (lambda im: im.stretch("levels"), ["stretch", "levels"]),
    (lambda im: im.redeye((30, 0), (10, 10)), ["redeye", "--at=30,0", "--size=10x10"]),
    (lambda im: im.redeye((0, 0), (0, 10)), ["redeye", "--at=0,0", "--size=0x10"]),
    (lambda im: im.filter([[1, 2], [3]]), ["filter", "--kernel=1,2;3"]),
    (lambda im: im.filter([]), ["filter", "--kernel="]),
    (lambda im: im.filter(), ["filter"]),
    (lambda im: im.filter([[2**31]]), ["filter", "--kernel=2147483648"]),
    (lambda im: im.blur(10.5), ["blur", "10.5"]),
    (lambda im: im.blur(-0.1), ["blur", "--sigma=-0.1"]),
    (lambda im: im.sharpen(21), ["sharpen", "21"]),
    (lambda im: im.wind(3, "up"), ["wind", "3", "--direction=up"]),
    (lambda im: im.crop((5, 5), at=(37, 0)), ["crop", "--size=5x5", "--at=37,0"]),
    (lambda im: im.crop((5, 5), at=(0, -1)), ["crop", "--size=5x5", "--at=0,-1"]),
    (lambda im: im.flip("sideways"), ["flip", "sideways"]),
    (lambda im: im.rotate(45), ["rotate", "45"]),
    (lambda im: im.resize((0, 5)), ["resize", "0x5!"]),
    (lambda im: im.resize("big"), ["resize", "big"]),
    (lambda im: im.resize("0%"), ["resize", "0%"]),
    # In memory only the library's limit holds, as the command's --max-pixels 0.
    (lambda im: im.resize((70000, 70000)), ["resize", "70000x70000!", "--max-pixels=0"]),
    (lambda im: im.resize((5, 5), background="red"), ["resize", "5x5!", "--background=red"]),
    (lambda im: im.resize((5, 5), filter="cubic"), ["resize", "5x5!", "--filter=cubic"]),
    (lambda im: im.resize((5, 5), mode="nearest", filter="box"), ["resize", "5x5!", "--mode=nearest", "--filter=box"]),
    (lambda im: im.resize((5, 5), mode="nearest", linear=True), ["resize", "5x5!", "--mode=nearest", "--linear"]),
    (lambda im: im.resize("5x", pad=True), ["resize", "5x", "--pad"]),
    (lambda im: im.resize("50%", crop=True), ["resize", "50%", "--crop"]),
    (lambda im: im.resize("5x^"), ["resize", "5x^"]),
    (lambda im: im.resize("5x5^", mode="stretch"), ["resize", "5x5^", "--mode=stretch"]),
    (lambda im: im.colorkey(im, "#ff00ff", at=(2**31, 0)), ["colorkey", "--image={self}", "--key=#ff00ff",
                                                            "--at=2147483648,0"]),
]


@pytest.mark.parametrize("call, words", STEP_REFUSALS, ids=[" ".join(w) for _, w in STEP_REFUSALS])
def test_steps_refuse_with_the_commands_message(tmp_path, command, rgba, call, words):
    from PIL import Image as PILImage

    source = tmp_path / "in.png"
    PILImage.fromarray(rgba, "RGBA").save(source)
    status, err = command(source, *[w.format(self=source) for w in words], "-o", tmp_path / "out.png")
    assert status != 0 and err.startswith("pixvane: "), err
    with Image.from_array(rgba) as im:
        with pytest.raises(ValueError) as refused:
            call(im)
        assert np.array_equal(im.to_array(), rgba)
    # The command names its input before what a step found in its picture.
    expected = err[len("pixvane: "):].strip()
    assert str(refused.value) == expected.removeprefix(f"{source}: ")


@pytest.mark.parametrize("call", [
    lambda im: im.blur(True), lambda im: im.mosaic(2.5), lambda im: Image.from_array(np.zeros((4, 4, 3))),
    lambda im: im.resize(5), lambda im: im.filter([[0.5]]),
], ids=["bool sigma", "real block", "float array", "bare size", "real kernel"])
def test_wrong_types_raise_type_error(rgba, call):
    with Image.from_array(rgba) as im, pytest.raises(TypeError):
        call(im)


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""), reason="AddressSanitizer needs more address space")
def test_result_without_memory_raises_memory_error():
    # In a child whose address space is capped: the library gets no memory
    # for a 1.6 GB result and the binding says so.
    code = f"""
import resource, sys
sys.path[:0] = {sys.path!r}
import conftest, pixvane
im = pixvane.Image.new((64, 64))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, hard))
try:
    im.resize((20000, 20000))
except MemoryError as e:
    print("MemoryError", e)
"""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                          cwd=str(__import__("pathlib").Path(__file__).parent))
    assert "MemoryError resize" in done.stdout, done.stderr


# -- threads -------------------------------------------------------------------


def test_calls_release_the_interpreter_while_the_library_works():
    # Another thread runs Python while this one is inside a library call: a
    # counter it advances moves between the call's start and its end. With a
    # switch interval longer than the whole test, the interpreter never takes
    # the lock from this thread, so the counter can move in that span only
    # when the call gives the lock up (the counting thread gives it back at
    # every step). The call is made long by the picture's size; a busy
    # machine may schedule the counter only in a later call.
    counter = [0]
    stop = threading.Event()

    def count() -> None:
        while not stop.is_set():
            counter[0] += 1
            os.sched_yield()  # lets the lock go, to whoever waits for it

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    counting = threading.Thread(target=count)
    moved = False
    try:
        with Image.from_array(np.zeros((1500, 2000, 3), np.uint8)) as im:
            counting.start()
            while counter[0] == 0:
                os.sched_yield()
            for _ in range(20):
                before = counter[0]
                im.blur(10).close()
                moved = counter[0] > before
                if moved:
                    break
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        counting.join(timeout=60)  # a watchdog only
    assert moved, "no other thread ran while the library worked"
    assert not counting.is_alive()


def test_threads_give_the_results_of_one_thread():
    inputs = [picture(200, 150, seed=s) for s in range(8)]

    def run(a: np.ndarray) -> np.ndarray:
        with Image.from_array(a) as im, im.sharpen(2) as s, s.wind(9, random=True) as w, w.mosaic(7) as m:
            return m.to_array()

    expected = [run(a) for a in inputs]
    results: list = [None] * len(inputs)
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, run(inputs[i]))) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, e) for r, e in zip(results, expected))


def test_calls_made_again_take_their_own_arguments():
    # A thread keeps the arguments it packed for calls made again with the
    # same ones: each call must still get its own, through more sets than
    # are kept, sets seen before, and a long argument that grows the room.
    a = picture(90, 70, seed=3)
    im = Image.from_array(a)
    sets = [((w, h), (x, y)) for w in (5, 9, 12) for h in (4, 7) for x in (0, 3, 11, 20) for y in (0, 2, 8)]
    sets = sets + sets[::-1] + sets[:5]
    assert len(set(sets)) > 64
    for i, (size, at) in enumerate(sets):
        if i == 40:
            im.filter([[1] * 25] * 25).close()
        with im.crop(size, at=at) as c:
            (w, h), (x, y) = size, at
            assert np.array_equal(c.to_array("RGBA"), a[y:y + h, x:x + w]), (size, at)
    im.close()


def test_thread_count_setting_is_kept_and_changes_no_result():
    a = picture(1500, 1100)  # enough work to be shared out

    def run() -> np.ndarray:
        with Image.from_array(a) as im, im.blur(3) as b, b.resize((700, 900), filter="mitchell", linear=True) as r:
            return r.to_array()

    before = pixvane.set_thread_count(1)
    try:
        assert pixvane.thread_count() == 1
        one = run()
        assert pixvane.set_thread_count(3) == 1 and pixvane.thread_count() == 3
        three = run()
        assert pixvane.set_thread_count(0) == 3 and pixvane.thread_count() >= 1
        every_core = run()
    finally:
        pixvane.set_thread_count(before)
    assert np.array_equal(one, three) and np.array_equal(one, every_core)


def test_closing_while_another_thread_works_frees_after_the_call():
    base = pixvane.live_blocks()
    im = Image.from_array(np.zeros((1500, 1500, 3), np.uint8))
    h = im.handle
    results: list = []

    def work() -> None:
        try:
            for _ in range(20):
                im.blur(10).close()
                results.append("done")
        except ClosedImageError:
            results.append("closed")

    worker = threading.Thread(target=work)
    worker.start()
    while not results:
        time.sleep(0.001)
    im.close()  # while a call is running, or between two
    worker.join()
    assert results[-1] == "closed" and not handle_is_live(h)
    assert pixvane.live_blocks() == base


@pytest.mark.parametrize("call, in_place", [
    (lambda im, ov: im.flip(), False),
    (lambda im, ov: im.paste(ov, (1, 1)), True),
], ids=["new image", "in place"])
def test_images_closed_inside_a_call_are_freed_when_it_ends(monkeypatch, call, in_place):
    # The library call itself closes both images, as another thread could:
    # the blocks the call uses must live until it returns, then go, once
    # each; the overlay, unused by flip, goes at once.
    from pixvane import _make

    base = pixvane.live_blocks()
    im, ov = Image.from_array(picture(6, 4)), Image.from_array(picture(2, 2, seed=3))
    handles = [im.handle, ov.handle]
    lib = pixvane.library()
    runner = _make._runners[id(lib)] if id(lib) in _make._runners else _make._new_runner(lib)
    seen = []

    def run(ref):
        im.close()
        ov.close()
        seen.append([handle_is_live(h) for h in handles])
        return runner.run(ref)

    monkeypatch.setitem(_make._runners, id(lib), runner._replace(run=run))
    out = call(im, ov)
    assert seen == [[True, in_place]]
    assert [handle_is_live(h) for h in handles] == [False, False]
    assert (out is None) == in_place
    if out is not None:
        assert out.size == (6, 4) and pixvane.live_blocks() == base + 1
        out.close()
    assert pixvane.live_blocks() == base


def test_a_closed_argument_takes_no_use_of_the_image():
    # Uses are taken all or none: a refused call leaves nothing held that
    # would keep the image from being freed.
    base = pixvane.live_blocks()
    im, ov = Image.new((4, 4)), Image.new((2, 2))
    h = im.handle
    ov._block.disown()  # let go, as a close on another thread does before the image forgets its block
    with pytest.raises(ClosedImageError):
        im.paste(ov)
    assert im._block.in_use() == 0
    im.close()
    assert not handle_is_live(h) and pixvane.live_blocks() == base


def test_loading_from_a_folder_without_the_library_fails_and_keeps_the_one_in_use(tmp_path):
    before = pixvane.library()
    with pytest.raises(OSError, match="libPixvaneDll"):
        pixvane.load_library(tmp_path)
    with pytest.raises(OSError):
        pixvane.load_library(tmp_path / "libPixvaneDll.so.0")
    assert pixvane.library() is before
