#!/usr/bin/python3
"""The Python package against the tool: frames() over the render benchmark's 60 s presentation
at 25 fps against `tolp render` to a frame folder; the catalogue of 1,000 files (files/s, here
and on a local Dask cluster); convert to .wav and .mp4 of 400 files on a local cluster against
`tolp batch -j N` with the same number of processes.

Usage: bench/python_bench.py [BUILD_DIR] [--workers N] [--only frames|catalog|convert]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

source = Path(__file__).resolve().parent.parent
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=str(source / "build"))
parser.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
parser.add_argument("--only", choices=["frames", "catalog", "convert"])
args, _ = parser.parse_known_args()
build = Path(args.build).resolve()
os.environ.setdefault("TOLP_LIBRARY", str(build / "libtolp.so"))
os.environ.setdefault("TOLP_TOOL", str(build / "tolp"))
os.environ["TOLP_BUILD_DIR"] = str(build)
os.environ["PYTHONPATH"] = str(source / "python")
sys.path[:0] = [str(source / "python"), str(source / "tests" / "python")]

import tolp  # noqa: E402
from tolp import collections  # noqa: E402
from conftest import pack_fixture  # noqa: E402

TOOL = os.environ["TOLP_TOOL"]


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def best_of(n, call):
    return min(timed(call)[0] for _ in range(n))


def collection(root: Path, count: int) -> Path:
    """`count` small presentations (ten different ones) in ten folders."""
    sources = root / "sources"
    variants = [pack_fixture(sources / f"v{v}", sources / f"v{v}.tlp", steps=4 + v, wait=3 + v % 4,
                             tone_samples=3000 + 700 * v, title=f"variant {v}")
                for v in range(10)]
    files = root / f"files{count}"
    for i in range(count):
        folder = files / f"shelf{i % 10}"
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(variants[i % 10], folder / f"item{i:04d}.tlp")
    return files


def main():
    with tempfile.TemporaryDirectory(prefix="tolp-python-bench-") as work:
        work = Path(work)
        print(f"tolp {tolp.__version__}, {os.cpu_count()} cores, {args.workers} worker processes")

        if args.only in (None, "frames"):
            bench_tlp = work / "render_bench.tlp"
            subprocess.run([str(build / "bench" / "render_bench_presentation"), str(bench_tlp)],
                           check=True, stdout=subprocess.DEVNULL)

            def python_frames():
                with tolp.open(bench_tlp) as p:
                    return sum(1 for _ in p.frames(fps=25, end=60))

            def render_frames():
                out = work / "frames"
                subprocess.run([TOOL, "render", str(bench_tlp), "-o", str(out), "--fps", "25",
                                "--seconds", "60", "--quiet", "--force"], check=True)

            frames = python_frames()
            python_s = best_of(3, python_frames)
            render_s = best_of(3, render_frames)
            print(f"frames(): {frames} frames of 60 s at 25 fps in {python_s:.2f} s "
                  f"({frames / python_s:.0f} frames/s); tolp render to a frame folder "
                  f"{render_s:.2f} s ({frames / render_s:.0f} frames/s): "
                  f"{render_s / python_s:.2f}x")

        if args.only in (None, "catalog"):
            files = collection(work / "catalog", 1000)
            seconds, records = timed(lambda: collections.catalog(files))
            assert len(records) == 1000 and not any(r["error"] for r in records)
            print(f"catalog of 1000 files in one process: {seconds:.2f} s "
                  f"({1000 / seconds:.0f} files/s)")
            import distributed

            with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                          processes=True, dashboard_address=":0") as c, \
                    distributed.Client(c) as client:
                collections.catalog(files, client=client)  # the workers import the package
                seconds, records = timed(lambda: collections.catalog(files, client=client))
                print(f"catalog of 1000 files on {args.workers} worker processes: {seconds:.2f} s "
                      f"({1000 / seconds:.0f} files/s)")

        if args.only in (None, "convert"):
            import distributed

            files = collection(work / "convert", 400)
            with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                          processes=True, dashboard_address=":0") as c, \
                    distributed.Client(c) as client:
                client.run(lambda: __import__("tolp.collections"))
                for to in ("wav", "mp4"):
                    batch_s = best_of(2, lambda: (shutil.rmtree(work / "batch", True), subprocess.run(
                        [TOOL, "batch", str(files), "-o", str(work / "batch"), "--format", to,
                         "-j", str(args.workers)], check=True, stderr=subprocess.DEVNULL)))
                    convert_s = best_of(2, lambda: (shutil.rmtree(work / "dask", True),
                                                    collections.convert(files, work / "dask", to=to,
                                                                        client=client)))
                    print(f"convert of 400 files to .{to}: Dask {convert_s:.2f} s, tolp batch -j "
                          f"{args.workers} {batch_s:.2f} s: {convert_s / batch_s:.2f}x")


if __name__ == "__main__":
    main()
