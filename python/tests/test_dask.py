"""Batches on a local Dask cluster of worker processes (loopback only)."""

from __future__ import annotations

import os
import signal
import threading
import time

import pytest

from conftest import picture

distributed = pytest.importorskip("distributed")

from pixvane.dask import process  # noqa: E402

STEPS = "gray normalize sharpen 4 blur 6"


def make_inputs(folder, count, size=(240, 180)):
    from PIL import Image as PILImage

    folder.mkdir()
    for i in range(count):
        PILImage.fromarray(picture(*size, seed=i), "RGBA").save(folder / f"p{i:03}.png")
    (folder / "notes.txt").write_text("not a picture")
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))


def test_batch_survives_a_killed_worker_with_the_commands_bytes(tmp_path, command):
    count = 300
    make_inputs(tmp_path / "in", count)
    status, err = command(tmp_path / "in", *STEPS.split(), "-o", f"{tmp_path / 'ref'}/")
    assert status == 1 and "broken.png" in err  # the one bad file
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        pids = client.run(os.getpid)
        out = tmp_path / "out"
        result = {}
        started = time.perf_counter()
        run = threading.Thread(target=lambda: result.update(summary=process(tmp_path / "in", STEPS, out, client)))
        run.start()
        while not (out.exists() and len(list(out.glob("*.png"))) >= 40) and time.perf_counter() - started < 60:
            time.sleep(0.005)
        done_at_kill = len(list(out.glob("*.png")))
        victim = sorted(pids.values())[0]
        os.kill(victim, signal.SIGKILL)
        run.join(timeout=150)
        assert not run.is_alive()
        assert victim not in client.run(os.getpid).values()  # the worker was really lost (and replaced)
    summary = result["summary"]
    print(f"\ndask: {count} files in {summary.seconds:.2f} s, worker {victim} killed after {done_at_kill} outputs")
    assert 40 <= done_at_kill < count
    assert len(summary.done) == count
    assert [os.path.basename(f) for f, _ in summary.failed] == ["broken.png"]
    assert "broken.png" in summary.failed[0][1]
    assert any("notes.txt" in p for p, _ in summary.skipped)
    assert sorted(os.listdir(out)) == sorted(os.listdir(tmp_path / "ref"))  # nothing partial, nothing left over
    for name in os.listdir(tmp_path / "ref"):
        assert (out / name).read_bytes() == (tmp_path / "ref" / name).read_bytes(), name


def test_batch_without_a_client_and_its_refusals(tmp_path):
    make_inputs(tmp_path / "in", 3, size=(20, 10))
    with pytest.raises(ValueError, match="unknown step 'grey-ish'"):
        process(tmp_path / "in", ["grey-ish"], tmp_path / "out", workers=1)
    first = process([tmp_path / "in" / "p000.png", tmp_path / "in" / "p001.png"], "flip mirror", tmp_path / "out",
                    workers=1)
    assert len(first.done) == 2 and not first.failed
    again = process(tmp_path / "in" / "p000.png", "flip", f"{tmp_path / 'out'}/", workers=1)
    assert not again.done and "already exists" in again.skipped[0][1]
