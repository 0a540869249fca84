"""Batches of picture files on a Dask cluster, as the ``pixvane`` command runs
them: the same planning (names, folders, what is skipped), and each file one
task that reads it, runs the steps and writes the output atomically, through
the command's own code, so the bytes equal the command's.

    from pixvane.dask import process
    summary = process(["shots/"], "gray normalize sharpen 2", "out/")

Every worker needs the package with its libraries, and the inputs and the
output folder at the same paths (a shared file system), as any Dask job
over files does.

A run's temporary files are ``.pixvane-RUN-N-XXXXXX`` beside each output,
RUN a random name of the run (12 hex digits) and N the job's number; without
`overwrite` a finished output also keeps the name ``.pixvane-RUN-N`` until
the run ends, so that a job run again after a lost worker knows its own
earlier write. At the end the run removes those names of its own and no
others: another command's ``.pixvane-XXXXXX`` or a user's file is never
touched.
"""

from __future__ import annotations

import os
import re
import secrets
import shlex
import time
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple, Union

from . import _args, _files

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["process", "Summary", "run_job"]


@dataclass
class Summary:
    """What a batch did: outputs written, inputs that failed with the
    command's message for each, and paths skipped with the reason."""

    done: List[str] = field(default_factory=list)
    failed: List[Tuple[str, str]] = field(default_factory=list)
    skipped: List[Tuple[str, str]] = field(default_factory=list)
    seconds: float = 0.0

    def __str__(self) -> str:
        return (f"{len(self.done)} done, {len(self.failed)} failed, {len(self.skipped)} skipped, "
                f"{self.seconds:.2f} s")


def _words(steps: Union[str, Sequence[str]]) -> List[str]:
    words = shlex.split(steps) if isinstance(steps, str) else [str(w) for w in steps]
    for w in words:
        if w in ("-o", "--output") or w.startswith("--output="):
            raise ValueError("steps must not name the output: give it as `output`")
    return words


def plan(inputs: Sequence[PathLike], output: PathLike, format: Optional[str] = None, overwrite: bool = False,
         recursive: bool = False) -> Tuple[List[Tuple[str, str, str]], List[Tuple[str, str]]]:
    """The command's plan for `inputs` and `output`: jobs (input, output,
    problem) and skipped (path, why). ValueError for a batch the command
    would refuse outright."""
    import ctypes

    c = _files.files_library()
    paths = [os.fspath(p) for p in inputs]
    array = _files.paths(paths)
    size = ctypes.c_size_t()
    text = c.PixvanePlan(array, len(paths), _files.encode(output), _files.words([format])[0] if format else None,
                         1 if overwrite else 0, 1 if recursive else 0, ctypes.byref(size))
    if not text:
        raise MemoryError("planning the batch: out of memory")
    try:
        fields = ctypes.string_at(text, size.value).split(b"\0")[:-1]
    finally:
        c.PixvaneFreeText(text)
    decoded = [os.fsdecode(f) for f in fields]
    jobs, skipped, i = [], [], 0
    while i < len(decoded):
        kind = decoded[i]
        if kind == "E":
            raise ValueError(decoded[i + 1])
        if kind == "J":
            jobs.append((decoded[i + 1], decoded[i + 2], decoded[i + 3]))
            i += 4
        else:
            skipped.append((decoded[i + 1], decoded[i + 2]))
            i += 3
    return jobs, skipped


def _ensure_library(hint: Optional[str]) -> None:
    from . import _lib

    if _lib._library is not None:
        return
    try:
        _lib.load_library()
    except OSError:
        # A local cluster's workers find the library where the client did.
        if hint and os.path.exists(hint):
            _lib.load_library(hint)
        else:
            raise


def run_job(input: str, output: str, words: Sequence[str], overwrite: bool,
            library_hint: Optional[str] = None, run: Optional[str] = None,
            max_pixels: int = -1) -> Tuple[int, str]:
    """One job, on whatever process runs it: (status, message), status one
    of 0 done, 1 failed, 2 wrong steps, 3 output exists (nothing done).
    `run` names the job in its run (see the module's text); `max_pixels` is
    the pixel cap (see pixvane.set_max_pixels; -1: this process's setting)."""
    _ensure_library(library_hint)
    import ctypes

    c = _files.files_library()
    message = ctypes.create_string_buffer(4096)
    array = _files.words(list(words))
    status = c.PixvaneRunJob(_files.encode(input), _files.encode(output), array, len(words), 1 if overwrite else 0,
                             run.encode() if run else None, max_pixels, message, len(message))
    return int(status), _files.message(message)


def _remove_own_files(folders: set, run: str) -> None:
    # A worker killed while writing leaves its temporary behind, and the
    # finished outputs keep their second names until now.
    own = re.compile(r"\.pixvane-" + re.escape(run) + r"-[0-9]+(-[A-Za-z0-9]{6})?")
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if own.fullmatch(name):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def process(inputs: Union[PathLike, Sequence[PathLike]], steps: Union[str, Sequence[str]], output: PathLike,
            client: Any = None, overwrite: bool = False, *, format: Optional[str] = None, recursive: bool = False,
            retries: int = 2, workers: Optional[int] = None, max_pixels: Optional[int] = None) -> Summary:
    """Runs `steps` (command-line words: "gray normalize sharpen 2" or a
    list) over `inputs` (files or folders) into `output`, as
    ``pixvane INPUTS STEPS -o OUTPUT`` would, one Dask task a file.

    `client` is a ``distributed.Client`` (any cluster). Without one the
    call runs the tasks on threads of this process, `workers` of them at
    once (default: one a core this process may run on), through a Dask
    cluster of its own that lives for the call: the library lets go of the
    interpreter lock while it works, so the threads use every core, and a
    plain script needs no ``if __name__ == "__main__":`` guard (worker
    processes would). An output that exists is skipped unless `overwrite`,
    also one that appears while the run goes on. A task is run again up to
    `retries` times when it raises, or on a cluster when its worker is lost
    (its output is written atomically, so never left partial; one it had
    finished is taken as done); in this process no worker can be lost
    without the call. `max_pixels` is the pixel cap every task reads and
    works under, as pixvane.set_max_pixels takes it (0: the library's limit
    alone); None, the default: this process's cap in force, handed to the
    workers (theirs may differ). Returns a Summary.
    """
    from . import _lib

    started = time.perf_counter()
    threads = _args.integer("workers", workers, 1) if workers is not None else _cores()
    words = _words(steps)
    cap = max_pixels_setting(max_pixels)
    paths = [inputs] if isinstance(inputs, (str, bytes, os.PathLike)) else list(inputs)
    # Wrong words fail the call, not every task.
    _check_steps(words)
    jobs, skipped = plan(paths, output, format, overwrite, recursive)
    summary = Summary(skipped=list(skipped))
    runnable = []
    for source, target, problem in jobs:
        if problem:
            summary.failed.append((source, f"{_files.shown(source)}: {problem}"))
        elif not overwrite and os.path.lexists(target):
            summary.skipped.append((source, _exists(target)))
        else:
            runnable.append((source, target))
    if runnable:
        hint = _lib.library().path if _lib._library is not None else None
        run = secrets.token_hex(6)
        own = client is None
        cluster = None
        if own:
            from distributed import Client, LocalCluster

            cluster = LocalCluster(n_workers=1, threads_per_worker=threads, processes=False, dashboard_address=None)
            client = Client(cluster)
        try:
            futures = client.map(run_job, [s for s, _ in runnable], [t for _, t in runnable],
                                 [words] * len(runnable), [overwrite] * len(runnable), [hint] * len(runnable),
                                 [f"{run}-{i}" for i in range(len(runnable))], [cap] * len(runnable),
                                 pure=False, retries=retries)
            from distributed import as_completed

            index = {f.key: i for i, f in enumerate(futures)}
            for future in as_completed(futures):
                source, target = runnable[index[future.key]]
                try:
                    status, text = future.result()
                except Exception as e:  # noqa: BLE001 - a task that could not run is that file's failure
                    summary.failed.append((source, f"{_files.shown(source)}: {type(e).__name__}: {e}"))
                    continue
                if status == _files.JOB_DONE:
                    summary.done.append(target)
                elif status == _files.JOB_EXISTS:
                    summary.skipped.append((source, _exists(target)))
                else:
                    summary.failed.append((source, text))
        finally:
            folders = {os.path.dirname(p) for _, t in runnable for p in (os.path.abspath(t), os.path.realpath(t))}
            _remove_own_files(folders, run)
            if own:
                client.close()
                cluster.close()
    summary.done.sort()
    summary.seconds = time.perf_counter() - started
    return summary


def _cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _exists(target: str) -> str:
    return f"{_files.shown(target)} already exists (overwrite=True replaces it)"


def max_pixels_setting(max_pixels: Optional[int]) -> int:
    """The cap a task is given: `max_pixels` checked as set_max_pixels
    checks it, or this process's cap in force for None."""
    if max_pixels is None:
        return int(_files.files_library().PixvaneGetMaxPixels())
    return _args.pixel_cap("max_pixels", max_pixels)


def _check_steps(words: List[str]) -> None:
    # The words parsed as the command parses them, once, before any task.
    import ctypes

    c = _files.files_library()
    message = ctypes.create_string_buffer(4096)
    if not c.PixvaneCheckSteps(_files.words(words), len(words), message, len(message)):
        raise ValueError(_files.message(message))
