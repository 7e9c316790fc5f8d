"""tolp.collections: the catalogue against `tolp info --json` and `tolp render`, and convert on
a local Dask cluster against `tolp batch` (the same output bytes and report), resumed, and
with a worker process killed in the middle."""

import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import DEMO, pack_fixture, run_tool

distributed = pytest.importorskip("distributed")
import tolp  # noqa: E402
from tolp import collections  # noqa: E402


@pytest.fixture(scope="module")
def collection(tmp_path_factory):
    """100 small presentations in sub-folders (ten different ones, each under ten names), the
    demo, and two damaged files."""
    root = tmp_path_factory.mktemp("collection")
    sources = root.parent / (root.name + "-sources")
    variants = []
    for v in range(10):
        variants.append(pack_fixture(sources / f"v{v}", sources / f"v{v}.tlp", steps=4 + v,
                                     wait=3 + v % 4, tone_samples=3000 + 700 * v,
                                     title=f"variant {v}"))
    for i in range(100):
        folder = root / f"shelf{i % 7}"
        folder.mkdir(exist_ok=True)
        shutil.copy(variants[i % 10], folder / f"item{i:03d}.tlp")
    shutil.copy(DEMO, root / "demo.tlp")
    (root / "shelf0" / "damaged.tlp").write_bytes(DEMO.read_bytes()[:100])
    (root / "shelf1" / "empty.tlp").write_bytes(b"")
    (root / "notes.txt").write_text("not an input")
    return root


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as c:
        with distributed.Client(c) as client:
            yield client


def test_catalog_against_info_and_render(collection, tmp_path):
    records = collections.catalog(collection)
    names = [os.path.relpath(r["path"], collection) for r in records]
    assert names == sorted(names, key=os.fsencode) and len(records) == 103
    durations = {}
    for record in records:
        run = run_tool("info", record["path"], "--json", check=False)
        if run.returncode != 0:
            assert record["error"] and record["error"] in run.stderr.decode()
            assert record["header"] is None
            continue
        info = json.loads(run.stdout)
        assert record["error"] is None
        assert record["run"] in ("halted", "ran off")
        assert record["size"] == info["size"] == os.path.getsize(record["path"])
        assert record["header"] == info["header"]
        assert record["images"] == len(info["images"])
        assert record["palettes"] == info["palettes"]
        assert record["sounds"] == len(info["sounds"])
        assert record["warnings"] == info["warnings"]
        printed = run_tool("check", record["path"], check=False).stdout.decode().splitlines()
        assert [f"{record['path']}:{f['line']}:{f['column']}: {f['code']}: {f['message']}"
                for f in record["findings"]] == [line.split(" (in the chunk data")[0]
                                                 for line in printed]
        key = record["sha256"]
        if key not in durations:
            out = tmp_path / f"{key}.wav"
            summary = tolp.render(record["path"], out)
            durations[key] = summary["sound_seconds"]
        assert round(record["duration"], 2) == durations[key]
    # JSON lines, one a file, that read back as the records.
    lines = collections.to_jsonl(records).splitlines()
    assert [json.loads(line) for line in lines] == records


def test_catalog_of_a_file_whose_run_takes_too_long(busy_tlp, monkeypatch):
    monkeypatch.setattr(tolp, "_STEP_BUDGET", 10)
    record = collections.catalog_file(busy_tlp, max_time=1e-6)
    assert record["run"] == "timed out" and record["duration"] is None
    assert record["error"] is None and record["sha256"]


def test_catalog_on_a_cluster_is_the_same(collection, cluster):
    assert collections.catalog(collection, client=cluster, chunk=16) == \
        collections.catalog(collection)


def test_catalog_from_the_command_line(collection):
    run = subprocess.run([sys.executable, "-m", "tolp.collections", "catalog", str(collection)],
                         stdout=subprocess.PIPE, check=True)
    records = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert records == collections.catalog(collection)


def test_dataframe_when_pandas_is_there(collection):
    pandas = pytest.importorskip("pandas")
    frame = collections.to_dataframe(collections.catalog(collection))
    assert isinstance(frame, pandas.DataFrame) and len(frame) == 103


def _without_times(report):
    """The report without what depends on when it was made: each entry's duration, and the
    times of its render's manifest (the run and the migration event), and the input's path
    in it (relative to the output folder)."""
    def entry(e):
        e = {k: v for k, v in e.items() if k != "duration"}
        if isinstance(e.get("manifest"), dict):
            e["manifest"] = {k: v for k, v in e["manifest"].items()
                             if k not in ("run", "premis_event")}
            # The input's path is relative to the output folder, which differs between runs.
            render = dict(e["manifest"].get("render", {}))
            render["input"] = {k: v for k, v in render.get("input", {}).items() if k != "path"}
            e["manifest"]["render"] = render
        return e
    return {**report, "inputs": [entry(e) for e in report["inputs"]]}


def _outputs(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.name != "report.json"}


@pytest.fixture(scope="module")
def batch_wav(collection, tmp_path_factory):
    out = tmp_path_factory.mktemp("batch-wav")
    run = run_tool("batch", collection, "-o", out, "--format", "wav", "-j", 4, check=False)
    assert run.returncode == 2  # the damaged files
    return out


def test_convert_is_tolp_batch(collection, batch_wav, cluster, tmp_path):
    out = tmp_path / "converted"
    report = collections.convert(collection, out, to="wav", client=cluster)
    expected = json.loads((batch_wav / "report.json").read_text())
    assert _without_times(report) == _without_times(expected)
    assert json.loads((out / "report.json").read_text()) == report
    assert _outputs(out) == _outputs(batch_wav)
    failed = [e["input"] for e in report["inputs"] if e["result"] == "failed"]
    assert failed == ["shelf0/damaged.tlp", "shelf1/empty.tlp"]

    # Again: every unchanged input is skipped, and a changed one converted again.
    before = (out / "shelf2" / "item002.wav").stat().st_mtime_ns
    shutil.copy(collection / "shelf3" / "item003.tlp", collection / "shelf4" / "item004.tlp")
    try:
        again = collections.convert(collection, out, to="wav", client=cluster)
    finally:
        shutil.copy(collection / "shelf0" / "item014.tlp", collection / "shelf4" / "item004.tlp")
    assert (out / "shelf2" / "item002.wav").stat().st_mtime_ns == before
    assert [e["input"] for e in again["inputs"]] == [e["input"] for e in report["inputs"]]
    changed = next(e for e in again["inputs"] if e["input"] == "shelf4/item004.tlp")
    assert changed["sha256"] != next(e for e in report["inputs"]
                                     if e["input"] == "shelf4/item004.tlp")["sha256"]
    assert (out / "shelf4" / "item004.wav").read_bytes() == \
        (out / "shelf3" / "item003.wav").read_bytes()


def test_convert_to_video_is_tolp_batch(collection, cluster, tmp_path):
    # A manifest names its inputs relative to its own folder.
    some = collection / f"some-{tmp_path.name}.txt"
    some.write_text("".join(f"shelf{i % 7}/item{i:03d}.tlp\n" for i in range(6)))
    batch = tmp_path / "batch"
    run_tool("batch", some, "-o", batch, "--format", "mp4", "-j", 2)
    out = tmp_path / "converted"
    report = collections.convert(some, out, to="mp4", client=cluster)
    assert _without_times(report) == _without_times(json.loads((batch / "report.json")
                                                               .read_text()))
    assert _outputs(out) == _outputs(batch)


def test_a_worker_killed_mid_run(collection, batch_wav, tmp_path):
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as c, distributed.Client(c) as client:
        pids = list(client.run(os.getpid).values())
        killed = []

        def kill_one(entry):
            if not killed and entry is not None:
                killed.append(pids[0])
                os.kill(pids[0], signal.SIGKILL)

        report = collections.convert(collection, tmp_path / "out", to="wav", client=client,
                                     progress=kill_one)
    assert killed
    expected = json.loads((batch_wav / "report.json").read_text())
    assert _without_times(report) == _without_times(expected)
    assert _outputs(tmp_path / "out") == _outputs(batch_wav)


def test_convert_from_the_command_line(collection, batch_wav, tmp_path):
    out = tmp_path / "cli"
    run = subprocess.run([sys.executable, "-m", "tolp.collections", "convert", str(collection),
                          str(out), "--to", "wav", "--workers", "2"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert run.returncode == 2, run.stderr.decode()
    assert "2 failed" in run.stderr.decode()
    assert _outputs(out) == _outputs(batch_wav)


def test_wrong_arguments(collection, tmp_path):
    with pytest.raises(ValueError):
        collections.convert(collection, tmp_path, to="avi")
    with pytest.raises(TypeError):
        collections.convert(collection, tmp_path, to="wav", options="-n")
