"""What the Python tests share: the build's demo and tool, small presentations packed by the
tool from sources written here, and readers of the renderer's PNG and WAV files."""

import json
import math
import os
import struct
import subprocess
import wave
import zlib
from pathlib import Path

import numpy as np
import pytest

BUILD = Path(os.environ["TOLP_BUILD_DIR"])
TOOL = os.environ["TOLP_TOOL"]
DEMO = BUILD / "demo.tlp"


def run_tool(*arguments, check=True):
    """Runs the build's tolp with an argument list; returns the completed process."""
    return subprocess.run([TOOL, *map(str, arguments)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=check)


# A script of fades and sounds: `wait` fiftieths of a second between steps, `steps` steps.
FIXTURE_SCRIPT = """count 50
gcls
pal0,0
tc
pcm0,0
=@1,0
[{steps}
  tone@1
  +@1,{step}
  t{wait}c
]
pcm1,1
t25c
\\
"""


def pack_fixture(folder: Path, out: Path, steps=10, wait=5, tone_samples=7800, title="fixture"):
    """Packs a small presentation (one palette, a raw and an ADPCM tone, fades) with the tool."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "presentation.json").write_text(json.dumps({
        "first_number": 1, "time_scale": 50, "mark_number": 1, "blocks": [[title]],
        "script": "script.txt",
        "graphics": [{"palette": [[0, 0, 0], [15, 15, 15], [15, 0, 0], [0, 15, 0]]}],
        "sounds": [{"file": "tone.wav", "format": "raw"},
                   {"file": "tone.wav", "format": "adpcm"}]}))
    with wave.open(str(folder / "tone.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(15600)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.07)))
                               for i in range(tone_samples)))
    step = max(1, 100 // steps)
    (folder / "script.txt").write_text(FIXTURE_SCRIPT.format(steps=steps, step=step, wait=wait))
    run_tool("pack", folder, "-o", out)
    return out


@pytest.fixture(scope="session")
def fixture_tlp(tmp_path_factory):
    """A small packed presentation of fades and two sounds (2.5 s)."""
    folder = tmp_path_factory.mktemp("fixture")
    return pack_fixture(folder / "src", folder / "fixture.tlp")


@pytest.fixture(scope="session")
def bench_tlp(tmp_path_factory):
    """The render benchmark's presentation (60 s, the picture changing 30 times a second)."""
    out = tmp_path_factory.mktemp("bench") / "render_bench.tlp"
    subprocess.run([str(BUILD / "bench" / "render_bench_presentation"), str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    return out


def read_png_rgb(path) -> np.ndarray:
    """The picture of a PNG the renderer wrote (8-bit RGB, or indexed with a palette), as uint8
    (height, width, 3)."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert interlace == 0
        elif kind == b"PLTE":
            palette = np.frombuffer(body, np.uint8).reshape(-1, 3)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = {0: 1, 2: 3, 3: 1}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    raw = zlib.decompress(idat)
    bpp = max(1, bits // 8)
    rows = np.zeros((height, stride), np.uint8)
    previous = np.zeros(stride, np.int32)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], np.frombuffer(line[1:], np.uint8).astype(np.int32)
        out = np.zeros(stride, np.int32)
        if kind in (0, 2):  # none, up: whole rows at once
            out = (row + (previous if kind == 2 else 0)) & 0xFF
            rows[y] = out
            previous = out
            continue
        for x in range(stride):
            a = out[x - bpp] if x >= bpp else 0
            b = previous[x]
            c = previous[x - bpp] if x >= bpp else 0
            if kind == 0:
                value = row[x]
            elif kind == 1:
                value = row[x] + a
            elif kind == 2:
                value = row[x] + b
            elif kind == 3:
                value = row[x] + (a + b) // 2
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                value = row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)
            out[x] = value & 0xFF
        rows[y] = out
        previous = out
    if colour == 2:
        return rows.reshape(height, width, 3)
    if depth < 8:
        per_byte = 8 // depth
        shifts = np.array([8 - depth * (i + 1) for i in range(per_byte)], np.uint8)
        indices = ((rows[:, :, None] >> shifts) & ((1 << depth) - 1)).reshape(height, -1)
        indices = indices[:, :width]
    else:
        indices = rows[:, :width]
    if colour == 0:
        return np.repeat(indices[:, :, None], 3, axis=2)
    return palette[indices]


def read_wav(path) -> np.ndarray:
    with wave.open(str(path), "rb") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 44100)
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.int16)


def render_frame(path, at, tmp_path, keys=(), options=()) -> np.ndarray:
    out = tmp_path / f"frame-{at}-{len(keys)}-{len(options)}.png"
    arguments = ["render", path, "-o", out, "--at", at, "--quiet"]
    for k in keys:
        arguments += ["--key", k]
    if options:
        arguments += ["--", *options]
    run_tool(*arguments)
    return read_png_rgb(out)


@pytest.fixture(scope="session")
def busy_tlp(tmp_path_factory):
    """A presentation whose script jumps back for ever without waiting (its clock moves only by
    the interpreter's own yields)."""
    folder = tmp_path_factory.mktemp("busy")
    (folder / "presentation.json").write_text(json.dumps({
        "first_number": 1, "time_scale": 50, "mark_number": 1, "blocks": [],
        "script": "script.txt", "graphics": [], "sounds": []}))
    (folder / "script.txt").write_text("count 50\n#1\n=@1,1\nj1\n\\\n")
    run_tool("pack", folder, "-o", folder / "busy.tlp")
    return folder / "busy.tlp"
