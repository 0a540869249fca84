"""Batches on a local Dask cluster of worker processes (loopback only)."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import pixvane
from conftest import command_path, picture

distributed = pytest.importorskip("distributed")

from pixvane.dask import process, run_job  # noqa: E402

STEPS = "gray normalize sharpen 4 blur 6"


def make_inputs(folder, count, size=(240, 180)):
    from PIL import Image as PILImage

    folder.mkdir()
    for i in range(count):
        PILImage.fromarray(picture(*size, seed=i), "RGBA").save(folder / f"p{i:03}.png")
    (folder / "notes.txt").write_text("not a picture")
    (folder / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))


def holders(path) -> list:
    """This process's children (the local cluster's workers) with `path` open."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            if parent == os.getpid() and any(os.readlink(f"/proc/{pid}/fd/{fd}") == str(path)
                                             for fd in os.listdir(f"/proc/{pid}/fd")):
                found.append(int(pid))
        except (OSError, ValueError, IndexError):
            continue
    return found


def wait_until(condition, what: str):
    for _ in range(12000):  # a watchdog for a hang, not a verdict on speed
        found = condition()
        if found:
            return found
        time.sleep(0.01)
    pytest.fail(f"still waiting for {what}")


def test_batch_survives_a_killed_worker_with_the_commands_bytes(tmp_path, command):
    # The first input is a FIFO: the worker that takes it holds it open and
    # waits for bytes that come only after it is killed, so the kill lands
    # in the middle of its task, however fast or busy the machine.
    from PIL import Image as PILImage

    count = 300
    make_inputs(tmp_path / "in", count)
    PILImage.fromarray(picture(64, 48, seed=99), "RGBA").save(tmp_path / "gate-source.png")
    gate_bytes = (tmp_path / "gate-source.png").read_bytes()
    status, err = command(tmp_path / "in", *STEPS.split(), "-o", f"{tmp_path / 'ref'}/")
    assert status == 1 and "broken.png" in err  # the one bad file
    assert command(tmp_path / "gate-source.png", *STEPS.split(), "-o", tmp_path / "ref" / "gate.png")[0] == 0
    gate = tmp_path / "gate.png"
    os.mkfifo(gate)
    writer = os.open(gate, os.O_RDWR)  # a reader's open returns at once; its read waits
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        out = tmp_path / "out"
        result = {}
        run = threading.Thread(target=lambda: result.update(summary=process([gate, tmp_path / "in"], STEPS, out,
                                                                            client)))
        run.start()
        try:
            [victim] = wait_until(lambda: holders(gate), "a worker to read the FIFO")
            os.kill(victim, signal.SIGKILL)
            wait_until(lambda: [p for p in holders(gate) if p != victim], "the task to run again")
            os.write(writer, gate_bytes)
        finally:
            os.close(writer)
        run.join(timeout=300)  # a watchdog
        assert not run.is_alive()
        assert victim not in client.run(os.getpid).values()  # the worker was really lost (and replaced)
    summary = result["summary"]
    assert len(summary.done) == count + 1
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


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.mark.parametrize("words", [["--format", "jpg"], ["--format=jpg"], ["--dry-run"], ["--quality", "50"],
                                   ["--jobs", "2"], ["--overwrite"], ["--quiet"], ["--strip"], ["--recursive"]])
def test_program_options_are_not_step_words(tmp_path, words):
    make_inputs(tmp_path / "in", 1, size=(8, 6))
    name = words[0].split("=")[0]
    with pytest.raises(ValueError, match=f"{name} is an option of the program"):
        process(tmp_path / "in", ["gray", *words], tmp_path / "out", workers=1)
    # The one-job function refuses them too, and writes nothing.
    status, text = run_job(str(tmp_path / "in" / "p000.png"), str(tmp_path / "one.png"), ["gray", *words], False)
    assert status == 2 and f"{name} is an option of the program" in text
    assert not (tmp_path / "out").exists() and not (tmp_path / "one.png").exists()


def test_a_steps_own_option_named_as_a_programs_is_the_steps(tmp_path, command):
    make_inputs(tmp_path / "in", 1, size=(8, 6))
    steps = ["resize", "12x12", "--mode", "fit", "--background", "#123456"]
    assert command(tmp_path / "in" / "p000.png", *steps, "-o", tmp_path / "cmd.png")[0] == 0
    assert run_job(str(tmp_path / "in" / "p000.png"), str(tmp_path / "py.png"), steps, False) == (0, "")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "cmd.png").read_bytes()


def test_a_run_removes_only_its_own_temporaries(tmp_path, client):
    make_inputs(tmp_path / "in", 3, size=(8, 6))
    out = tmp_path / "out"
    out.mkdir()
    # Another command's temporary in flight, and users' files named alike.
    others = [".pixvane-Ab3dE9", ".pixvane-000000000000-0", ".pixvane-keep", ".pixvane-ABCDEF"]
    for name in others:
        (out / name).write_bytes(b"not the run's")
    summary = process(tmp_path / "in", "gray", out, client)
    assert len(summary.done) == 3
    assert sorted(os.listdir(out)) == sorted(others + ["p000.png", "p001.png", "p002.png"])
    assert all((out / name).read_bytes() == b"not the run's" for name in others)


def test_overwrite_false_never_replaces_a_file_that_appears_after_planning(tmp_path, client, monkeypatch):
    import pixvane.dask as runner

    make_inputs(tmp_path / "in", 2, size=(8, 6))
    out = tmp_path / "out"
    planned = runner.plan

    def plan_then_a_file_appears(*args, **kwargs):
        jobs = planned(*args, **kwargs)
        out.mkdir()
        (out / "p000.png").write_bytes(b"appeared meanwhile")
        os.symlink("/dev/null", out / "p001.png")
        return jobs

    monkeypatch.setattr(runner, "plan", plan_then_a_file_appears)
    summary = process(tmp_path / "in", "gray", out, client)
    assert not summary.done
    assert sorted(os.path.basename(p) for p, _ in summary.skipped if p.endswith(".png")) == ["p000.png", "p001.png"]
    assert all("already exists" in why for p, why in summary.skipped if p.endswith(".png"))
    assert (out / "p000.png").read_bytes() == b"appeared meanwhile"
    assert os.readlink(out / "p001.png") == "/dev/null"
    assert sorted(os.listdir(out)) == ["p000.png", "p001.png"]


def test_a_job_run_again_takes_its_own_earlier_write_of_the_run_as_done(tmp_path, command):
    make_inputs(tmp_path / "in", 1, size=(8, 6))
    source = str(tmp_path / "in" / "p000.png")
    assert command(source, "gray", "-o", tmp_path / "ref.png")[0] == 0
    reference = (tmp_path / "ref.png").read_bytes()
    out = tmp_path / "out.png"
    marker = tmp_path / ".pixvane-5eed-0"

    def lose_the_output():  # the worker died after keeping the file, before placing it
        out.unlink()

    def someone_elses_file():
        out.unlink()
        out.write_bytes(b"a user's file")

    # What lies at the output when the job runs again, and what it then says.
    cases = [("the earlier write in place", None, 0, reference),
             ("only kept under the run's name", lose_the_output, 0, reference),
             ("a file that is not the run's", someone_elses_file, 3, b"a user's file")]
    for what, change, status, content in cases:
        for p in (out, marker):
            if p.exists():
                p.unlink()
        assert run_job(source, str(out), ["gray"], False, run="5eed-0") == (0, ""), what
        assert marker.read_bytes() == reference and os.path.samefile(marker, out), what
        if change:
            change()
        got, text = run_job(source, str(out), ["gray"], False, run="5eed-0")
        assert got == status, (what, text)
        assert out.read_bytes() == content, what
    # Without the run's name the same job finds only an existing output.
    assert run_job(source, str(out), ["gray"], False)[0] == 3
    assert run_job(source, str(out), ["gray"], False, run="bad/name")[0] == 2


def test_one_job_leaves_links_devices_and_fifos_alone(tmp_path):
    make_inputs(tmp_path / "in", 1, size=(8, 6))
    source = str(tmp_path / "in" / "p000.png")
    os.mkfifo(tmp_path / "fifo.png")
    reader = os.open(tmp_path / "fifo.png", os.O_RDONLY | os.O_NONBLOCK)
    os.symlink("/dev/null", tmp_path / "null.png")
    os.symlink("fifo.png", tmp_path / "to-fifo.png")
    try:
        for name in ("null.png", "fifo.png", "to-fifo.png"):
            status, text = run_job(source, str(tmp_path / name), ["gray"], False)
            assert status == 3 and "already exists" in text, (name, text)
        try:
            received = os.read(reader, 1)
        except BlockingIOError:
            received = b""
        assert received == b"", "written through the FIFO"
    finally:
        os.close(reader)


def test_messages_show_control_characters_spelled_out(tmp_path, client):
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "bad\x1b]0;owned\x07\n.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(40))
    summary = process(folder, "gray", tmp_path / "out", client)
    [(source, text)] = summary.failed
    assert source == str(folder / "bad\x1b]0;owned\x07\n.png")  # the path itself, as it is
    assert "bad\\x1b]0;owned\\x07\\n.png: " in text and not any(c in text for c in "\x1b\x07\n"), text


@pytest.mark.parametrize("where", ["input", "output", "step"])
def test_a_nul_in_a_path_or_word_is_refused(tmp_path, where):
    make_inputs(tmp_path / "in", 1, size=(8, 6))
    source, target, steps = tmp_path / "in" / "p000.png", tmp_path / "out.png", ["gray"]
    if where == "input":
        source = f"{source}\0.jpg"
    elif where == "output":
        target = f"{target}\0/etc/passwd"
    else:
        steps = ["gray\0", "blur"]
    with pytest.raises(ValueError, match="embedded null byte"):
        process(source, steps, target, workers=1)
    with pytest.raises(ValueError, match="embedded null byte"):
        run_job(str(source), str(target), steps, False)
    assert sorted(os.listdir(tmp_path)) == ["in"]


def docs_dask_examples() -> list:
    """The Python examples of the Dask section of docs/python.md, as written,
    except the one that needs machines of its own."""
    text = (Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text()
    section = text.split("## Batches on Dask", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    return [b for b in blocks if "tcp://" not in b]


@pytest.mark.parametrize("index", range(len(docs_dask_examples())))
def test_the_docs_dask_examples_run_as_scripts(tmp_path, command, index):
    # As a user saves one: a script in a folder of pictures, run with python3.
    script = docs_dask_examples()[index]
    make_inputs(tmp_path / "shots", 3, size=(30, 20))
    (tmp_path / "shots" / "broken.png").unlink()
    (tmp_path / "shots" / "notes.txt").unlink()
    from PIL import Image as PILImage

    PILImage.fromarray(picture(12, 9), "RGBA").save(tmp_path / "extra.png")
    (tmp_path / "example.py").write_text(script)
    build = Path(command_path()).parents[1]
    env = dict(os.environ, PYTHONPATH=str(Path(pixvane.__file__).parents[1]), LD_LIBRARY_PATH=str(build / "lib"))
    env.pop("PIXVANE_BUILD", None)
    done = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=300)  # a watchdog for a hang
    assert done.returncode == 0, done.stderr
    written = set(os.listdir(tmp_path / "out"))
    assert {"p000.png", "p001.png", "p002.png"} <= written, written
    steps = re.search(r'"([a-z]+ [^"]*)"', script).group(1).split()  # the one argument of several words
    assert command(tmp_path / "shots" / "p001.png", *steps, "-o", tmp_path / "ref.png")[0] == 0
    assert (tmp_path / "out" / "p001.png").read_bytes() == (tmp_path / "ref.png").read_bytes()
