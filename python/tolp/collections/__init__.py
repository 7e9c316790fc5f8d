"""Whole collections of presentations: a catalogue of what each file holds, and conversions on
a Dask cluster.

:func:`catalog` describes every file (size, SHA-256, header fields, how long it plays, its
images, palettes and sounds, the load's warnings and the findings of ``tolp check``) as a list
of dicts; :func:`to_jsonl` and :func:`to_dataframe` turn that into JSON lines or a pandas
DataFrame. :func:`convert` converts a collection as ``tolp batch`` does (the same outputs, the
same ``report.json``, resumable by checksum, a failing file reported and passed over), with the
work spread over a ``dask.distributed`` cluster: a local one by default, or the scheduler at an
address for workers on many machines. The command line::

    python3 -m tolp.collections catalog DIR > catalog.jsonl
    python3 -m tolp.collections convert DIR OUT --to mp4 --scheduler tcp://HOST:8786
"""

from __future__ import annotations

import hashlib
import json
import os
import subprocess
import threading
import time
from pathlib import Path, PurePath
from typing import Any, Iterable, Optional, Sequence, Union

import tolp
from tolp import _capi

__all__ = ["catalog", "catalog_file", "to_jsonl", "to_dataframe", "convert", "list_inputs",
           "FORMATS"]

FORMATS = ("mp4", "webm", "png", "wav", "json")
_MAX_SECONDS = 600.0

PathLike = Union[str, "os.PathLike[str]"]

# A process plays one presentation at a time until each playback holds all of its run (see
# tolp._capi.FEATURE_INDEPENDENT): the files of one worker process are described in turn.
_one_at_a_time = threading.Lock()


def list_inputs(inputs: Union[PathLike, Sequence[PathLike]]) -> tuple[str, list[str]]:
    """The inputs of a collection as ``tolp batch`` lists them: (base folder, paths relative to
    it, in byte order). `inputs` is a directory (every ``*.tlp`` under it), a manifest file (one
    path a line relative to its folder, ``#`` starting a comment), or a list of paths (relative
    to the folder they share)."""
    if isinstance(inputs, (str, os.PathLike)):
        root = os.fspath(inputs)
        if os.path.isdir(root):
            found = []
            for folder, _, files in os.walk(root):
                for name in files:
                    path = os.path.join(folder, name)
                    if name.endswith(".tlp") and os.path.isfile(path):
                        found.append(os.path.relpath(path, root))
            return root, sorted(set(found), key=os.fsencode)
        base = os.path.dirname(root) or "."
        relative = []
        with open(root, encoding="utf-8", errors="surrogateescape") as manifest:
            for line in manifest:
                line = line.split("#", 1)[0].rstrip(" \t\r\n").lstrip(" \t")
                if line:
                    relative.append(line)
        return base, sorted(set(relative), key=os.fsencode)
    paths = [os.path.abspath(os.fspath(p)) for p in inputs]
    if not paths:
        return ".", []
    base = os.path.commonpath([os.path.dirname(p) for p in paths])
    return base, sorted({os.path.relpath(p, base) for p in paths}, key=os.fsencode)


# ---------------------------------------------------------------------------------------------
# The catalogue.

def catalog_file(path: PathLike, max_time: float = 30.0) -> dict:
    """One record of the catalogue: what `path` holds and how long it plays.

    Fields: path, size, sha256, header (the header fields of ``tolp info --json``), duration
    (seconds: where ``tolp render`` ends it, a second after the halt or where it runs off its
    file; None when it does neither within 10 minutes), halt (when its halt statement runs, or
    None), images, palettes, sounds (counts), chunks, labels, warnings (the load's), findings
    (``tolp check``'s: line, column, code, message) and error (None, or why it is no
    presentation; the other fields are then None where unknown), and run: "halted", "ran off"
    (its end without a halt), "runs on" (past 10 minutes) or "timed out" (more than `max_time`
    seconds of real time without its clock moving on)."""
    path = os.fspath(path)
    record: dict[str, Any] = {"path": path, "size": None, "sha256": None, "header": None,
                              "duration": None, "halt": None, "images": None, "palettes": None,
                              "sounds": None, "chunks": None, "labels": None, "warnings": [],
                              "findings": [], "error": None, "run": None}
    try:
        record["size"] = os.stat(path).st_size
    except OSError as e:
        record["error"] = f"cannot read: {e.strerror}"
        return record
    independent = bool(_capi.FEATURES & _capi.FEATURE_INDEPENDENT)
    lock = _NoLock() if independent else _one_at_a_time
    with lock:
        try:
            with tolp.open(path, pictures=False, max_time=max_time) as p:
                info = p.info
                record["sha256"] = p.sha256
                record["header"] = info["header"]
                record["images"] = len(info["images"])
                record["palettes"] = info["palettes"]
                record["sounds"] = len(info["sounds"])
                record["chunks"] = len(info["chunks"])
                record["labels"] = len(info["labels"])
                record["warnings"] = info["warnings"]
                record["findings"] = [
                    {"line": f.line, "column": f.column, "code": f.code, "message": f.message}
                    for f in p.check()]
                try:
                    end = p.end()
                except tolp.RunTimeout:
                    record["run"] = "timed out"
                else:
                    halt = p.halt_time
                    record["halt"] = halt
                    ran_off = p.ran_off_time
                    if halt is not None or ran_off is not None:
                        record["duration"] = round(end, 6)
                    record["run"] = ("halted" if halt is not None else
                                     "ran off" if ran_off is not None else "runs on")
        except tolp.LoadError as e:
            record["error"] = e.reason
            if record["sha256"] is None:
                record["sha256"] = _sha256_of(path)
    return record


class _NoLock:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def _sha256_of(path: str) -> Optional[str]:
    import hashlib
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def _catalog_chunk(paths: list[str]) -> list[dict]:
    return [catalog_file(p) for p in paths]


def catalog(paths_or_dir: Union[PathLike, Sequence[PathLike]], client: Any = None,
            chunk: int = 64) -> list[dict]:
    """The catalogue of a collection: one record (see :func:`catalog_file`) per file, in the
    order of :func:`list_inputs`. With a ``dask.distributed`` client the files are described on
    its workers, `chunk` files a task; without one, here."""
    base, relative = list_inputs(paths_or_dir)
    paths = [os.path.join(base, r) for r in relative]
    if client is None:
        return _catalog_chunk(paths)
    chunks = [paths[i:i + chunk] for i in range(0, len(paths), max(1, chunk))]
    futures = client.map(_catalog_chunk, chunks, pure=False)
    records: list[dict] = []
    for part in client.gather(futures):
        records.extend(part)
    return records


def to_jsonl(records: Iterable[dict], file: Any = None) -> Optional[str]:
    """The records as JSON lines: written to `file` (a text stream) when given, else returned."""
    lines = (json.dumps(r, ensure_ascii=False) + "\n" for r in records)
    if file is None:
        return "".join(lines)
    for line in lines:
        file.write(line)
    return None


def to_dataframe(records: Iterable[dict]):
    """The records as a pandas DataFrame (one row a file; header fields as columns
    ``header.NAME``). Raises ImportError without pandas."""
    import pandas  # noqa: PLC0415 - optional

    return pandas.json_normalize(list(records), max_level=1, sep=".")


# ---------------------------------------------------------------------------------------------
# Conversions, as `tolp batch` makes them.

def _output_name(relative: str, to: str) -> str:
    """The output of `relative` in `to`, as ``tolp batch`` names it: the input's name with its
    last extension replaced (png: none, a directory of frames)."""
    path = PurePath(relative)
    name = path.name
    dot = name.rfind(".")
    stem = name if dot <= 0 else name[:dot]
    if to == "png":
        if stem in (".", ".."):
            stem = name
        return str(path.with_name(stem))
    return str(path.with_name(stem + "." + to))


def _input_problem(relative: str) -> str:
    """Why ``tolp batch`` refuses a listed input from where it is named, or ""."""
    if "\0" in relative:
        return "the path holds a zero byte"
    path = PurePath(relative)
    if path.is_absolute():
        return "an absolute path (a manifest names its inputs relative to its own folder)"
    if ".." in path.parts:
        return 'a path with ".." (a manifest names only inputs under its folder)'
    if path.name in ("", "."):
        return "not the path of a file"
    return ""


def _convert_many(base: str, relative: list[str], out_dir: str, to: str, options: Sequence[str],
                  earlier: list[Optional[dict]]) -> list[dict]:
    """Converts some inputs, one after the other (on a worker); returns their entries."""
    tool = _capi.find_tool()
    return [_convert_one(tool, base, r, out_dir, to, options, e)
            for r, e in zip(relative, earlier)]


def _convert_one(tool: Optional[str], base: str, relative: str, out_dir: str, to: str,
                 options: Sequence[str], earlier: Optional[dict]) -> dict:
    """Converts one input (on a worker); returns its entry of the report."""
    entry: dict[str, Any] = {"input": relative, "size": 0, "sha256": "", "result": "failed"}
    problem = _input_problem(relative)
    if problem:
        entry.update(exit_code=1, error=problem, warnings=[], duration=0.0, output=None)
        return _ordered(entry)
    output = _output_name(relative, to)
    in_path = os.path.join(base, relative)
    out_path = os.path.join(out_dir, output)
    started = time.monotonic()
    warnings: list[str] = []
    error = ""
    exit_code = 0
    try:
        import hashlib
        digest = hashlib.sha256()
        size = 0
        with open(in_path, "rb") as f:
            for block in iter(lambda: f.read(1 << 16), b""):
                digest.update(block)
                size += len(block)
        entry["size"] = size
        entry["sha256"] = digest.hexdigest()
    except OSError:
        entry.update(exit_code=3, error=f"{in_path}: cannot be read", warnings=[], duration=0.0,
                     output=None)
        return _ordered(entry)
    if (earlier and earlier.get("sha256") == entry["sha256"] and earlier.get("output") == output
            and os.path.exists(out_path)):
        duration = earlier.get("duration")
        entry.update(result="ok", skipped=True,
                     warnings=[w for w in earlier.get("warnings", []) if isinstance(w, str)],
                     duration=duration if isinstance(duration, (int, float)) else 0.0,
                     output=output)
        if isinstance(earlier.get("manifest"), dict):
            entry["manifest"] = earlier["manifest"]
        return _ordered(entry)
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    tool = tool or _capi.find_tool()
    if to == "json":
        command = [tool, "info", in_path, "--json"]
    else:
        # The render's manifest beside the report, so that its paths are relative to OUT_DIR
        # as those of tolp batch's are.
        # Named by the input, so that a retry on another worker takes the same one.
        manifest_path = os.path.join(out_dir, ".convert-manifest-"
                                     f"{hashlib.sha256(os.fsencode(relative)).hexdigest()[:16]}.json")
        command = [tool, "render", in_path, "-o", out_path, "--quiet", "--force",
                   "--manifest", manifest_path]
        if options:
            command += ["--", *options]
    try:
        if to == "json":
            with open(out_path + ".part", "wb") as out:
                run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=subprocess.PIPE, check=False)
            os.replace(out_path + ".part", out_path)
        else:
            run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, check=False)
        exit_code = run.returncode if run.returncode >= 0 else 128 - run.returncode
        for line in run.stderr.decode("utf-8", "replace").splitlines():
            if not line:
                continue
            if "warning" in line:
                warnings.append(line)
            elif not line.startswith("wrote "):
                error += ("\n" if error else "") + line
    except OSError as e:
        exit_code, error = 3, f"the converter could not be started: {e.strerror}"
    entry["duration"] = round(time.monotonic() - started, 3)
    entry["warnings"] = warnings
    entry["output"] = output
    if to != "json":
        try:
            with open(manifest_path, encoding="utf-8") as f:
                entry["manifest"] = json.load(f)
        except (OSError, ValueError):
            pass
        try:
            os.remove(manifest_path)
        except OSError:
            pass
    if exit_code == 0:
        entry["result"] = "ok"
    else:
        entry["exit_code"] = exit_code
        entry["error"] = error
        entry["output"] = None
        entry.pop("manifest", None)
    return _ordered(entry)


_FIELDS = ("input", "size", "sha256", "result", "exit_code", "error", "warnings", "duration",
           "output", "manifest")


def _ordered(entry: dict) -> dict:
    """The entry with the fields in the report's order (and the worker's own note kept)."""
    out = {k: entry[k] for k in _FIELDS if k in entry}
    if entry.get("skipped"):
        out["skipped"] = True
    return out


def _read_earlier(report_path: str) -> dict[str, dict]:
    """The finished entries of an earlier report at `report_path` (none when it is not a
    regular file or not one this command or ``tolp batch`` wrote)."""
    if not os.path.isfile(report_path):
        return {}
    try:
        with open(report_path, encoding="utf-8") as f:
            earlier = json.load(f)
    except (OSError, ValueError):
        return {}
    done = {}
    if isinstance(earlier, dict) and isinstance(earlier.get("inputs"), list):
        for e in earlier["inputs"]:
            if (isinstance(e, dict) and e.get("result") == "ok" and
                    isinstance(e.get("input"), str) and isinstance(e.get("sha256"), str) and
                    isinstance(e.get("output"), str)):
                done[e["input"]] = e
    return done


def _write_report(path: str, to: str, entries: list[Optional[dict]]) -> None:
    report = {"schema": "tolp-batch/1", "format": to, "shard": "1/1",
              "inputs": [{k: v for k, v in e.items() if k != "skipped"}
                         for e in entries if e is not None]}
    part = f"{path}.{os.getpid()}.part"
    with open(part, "w", encoding="utf-8") as f:
        f.write(json.dumps(report, indent=2, ensure_ascii=False) + "\n")
    os.replace(part, path)


def convert(inputs: Union[PathLike, Sequence[PathLike]], out_dir: PathLike, to: str = "mp4",
            client: Any = None, scheduler: Optional[str] = None, workers: Optional[int] = None,
            options: Sequence[str] = (), retries: int = 2, progress: Any = None,
            chunk: Optional[int] = None) -> dict:
    """Converts a collection to `out_dir` as ``tolp batch INPUT -o OUT_DIR --format TO`` does,
    each input a task on a ``dask.distributed`` cluster, and returns the report (also written
    to ``OUT_DIR/report.json``, at most once a second and at the end).

    The cluster is `client` when given, else the scheduler at `scheduler`
    ("tcp://HOST:8786"), else a local cluster of `workers` processes (default: one a core),
    closed again at the end. Every worker runs the ``tolp`` program it finds (``TOLP_TOOL``, the
    installed tree, or ``PATH``), and must see the inputs and `out_dir` at the same paths. An
    unchanged input already converted by an earlier run (of this or of ``tolp batch``) is
    skipped; a failing file is reported and never stops the others; a task whose worker dies
    is run again elsewhere. `chunk` inputs make one task (default: a few tasks a worker thread,
    at most 16 inputs each). `progress`, when given, is called with each finished entry."""
    if to not in FORMATS:
        raise ValueError(f"to must be one of {', '.join(FORMATS)}, not {to!r}")
    if isinstance(options, str):
        raise TypeError("options must be a list of strings")
    base, relative = list_inputs(inputs)
    base = os.path.abspath(base)
    out_dir = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out_dir, exist_ok=True)
    report_path = os.path.join(out_dir, "report.json")
    earlier = _read_earlier(report_path)

    own_cluster = None
    if client is None:
        from distributed import Client, LocalCluster  # noqa: PLC0415

        if scheduler:
            client = own_client = Client(scheduler)
        else:
            import dask  # noqa: PLC0415

            # Every task goes to a worker at once: no round trip to the scheduler between two.
            with dask.config.set({"distributed.scheduler.worker-saturation": float("inf")}):
                own_cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                           threads_per_worker=1, processes=True,
                                           dashboard_address=":0")
            client = own_client = Client(own_cluster)
    else:
        own_client = None
    try:
        from distributed import as_completed  # noqa: PLC0415

        entries: list[Optional[dict]] = [None] * len(relative)
        if chunk is None:
            # A few tasks a worker thread: fewer round trips to the scheduler, the load still
            # spread as threads become free.
            threads = sum(client.nthreads().values()) or 1
            chunk = max(1, min(16, len(relative) // (threads * 4)))
        if isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1:
            raise ValueError("chunk must be a whole number from 1")
        futures = {}
        for first in range(0, len(relative), chunk):
            part = relative[first:first + chunk]
            future = client.submit(_convert_many, base, part, out_dir, to, list(options),
                                   [earlier.get(r) for r in part],
                                   key=f"tolp-convert-{first}-{os.fsencode(part[0]).hex()[:64]}",
                                   retries=retries, pure=False)
            futures[future] = first
        last_write = 0.0
        # The results come back in batches as they finish (one round trip each would hold the
        # loop up, and with it the report).
        for future, result in as_completed(futures, with_results=True, raise_errors=False):
            first = futures[future]
            part = relative[first:first + chunk]
            if future.status == "finished":
                done_entries = result
            else:  # the engine gave up on this task
                e = result[1] if isinstance(result, tuple) and len(result) > 1 else result
                done_entries = [_ordered({"input": r, "size": 0, "sha256": "", "result": "failed",
                                          "exit_code": 1, "error": f"the task failed: {e}",
                                          "warnings": [], "duration": 0.0,
                                          "output": None}) for r in part]
            for k, entry in enumerate(done_entries):
                entries[first + k] = entry
                if progress:
                    progress(entry)
            if time.monotonic() - last_write >= 1:
                _write_report(report_path, to, entries)
                last_write = time.monotonic()
        _write_report(report_path, to, entries)
        # A render of a worker that was lost may have left its manifest (its retry read its own).
        for name in os.listdir(out_dir):
            if name.startswith(".convert-manifest-") and name.endswith(".json"):
                try:
                    os.remove(os.path.join(out_dir, name))
                except OSError:
                    pass
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
    with open(report_path, encoding="utf-8") as f:
        return json.load(f)
