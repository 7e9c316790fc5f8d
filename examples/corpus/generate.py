#!/usr/bin/python3
"""Writes the sample corpus: one folder per presentation, each showing one feature of the format,
with its sources (presentation.json, the script, the PNGs and WAVs it names, all drawn and
synthesised here with the standard library) and, given the tool, its expectations under
expected/: what `tolp info --json` and `tolp check --json` say of the packed file and the
manifest of one render (`tolp render --manifest`).

Usage: generate.py [TOLP]   (without TOLP only the sources are written)
Everything written here is CC0 1.0 (see README.md)."""
import json
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def component(level):
    return 0 if level == 0 else level * 16 + 15


LEVELS = [(0, 0, 0), (15, 15, 15), (15, 0, 0), (0, 15, 0), (0, 0, 15), (15, 15, 0), (0, 15, 15),
          (15, 0, 15), (8, 8, 8), (4, 4, 4), (12, 6, 0), (6, 0, 12), (0, 8, 4), (10, 10, 14),
          (14, 10, 10), (2, 2, 6)]


def png(width, height, pixel, transparent=None, levels=LEVELS):
    """An 8-bit indexed-colour PNG: pixel(x, y) gives each index."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw.extend(pixel(x, y) for x in range(width))
    plte = bytes(v for r, g, b in levels for v in (component(r), component(g), component(b)))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    out += chunk(b"PLTE", plte)
    if transparent is not None:
        out += chunk(b"tRNS", bytes(255 if i != transparent else 0 for i in range(len(levels))))
    return out + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def wav(samples, rate=15600):
    """8-bit mono WAV bytes; samples in -1..1."""
    path = pathlib.Path(tempfile.mkstemp(suffix=".wav")[1])
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        w.writeframes(bytes(max(0, min(255, int(round(s * 127)) + 128)) for s in samples))
    data = path.read_bytes()
    path.unlink()
    return data


def tone(hz, seconds, rate=15600, volume=0.6):
    n = int(seconds * rate)
    return [volume * math.sin(2 * math.pi * hz * i / rate) * min(1, (n - i) / 200) for i in range(n)]


def stripes(x, y):
    return 1 + (x // 40 + y // 40) % 7


BACKGROUND = lambda: png(640, 400, stripes)
BLOCK = lambda: png(64, 32, lambda x, y: 2 if (x // 8 + y // 8) % 2 else 5)
SPRITE = lambda: png(32, 32, lambda x, y: 15 if x < 8 or x >= 24 else (3 if (x + y) % 2 else 4),
                     transparent=15)

# Each entry: the folder, one line about it, presentation.json (without the script), its files,
# the script, and the render its manifest records (the output's name and the options).
ITEMS = []


def item(name, about, script, files=None, graphics=None, sounds=None, header=None,
         render=("render.gif", [])):
    ITEMS.append(dict(name=name, about=about, script=script, files=files or {},
                      graphics=graphics or [], sounds=sounds or [], header=header or {},
                      render=render))


TIMED = {"time_scale": 50}

item("minimal", "the smallest presentation the packer writes: a header and a halt, no chunks",
     "\\\n", render=("render.wav", []))
item("picture-kind-1", "an image record of type 1 (a 16-byte name field) and a palette record",
     "pal0\nd0\ntc50\n\\\n", files={"block.png": BLOCK()},
     graphics=[{"palette": "block.png"}, {"image": "block.png", "x": 10, "y": 100}], header=TIMED)
item("picture-kind-2", "an image record of type 2 (a name longer than 15 characters: the 32-byte field)",
     "pal0\nd0\ntc50\n\\\n", files={"block.png": BLOCK()},
     graphics=[{"palette": "block.png"},
               {"image": "block.png", "x": 10, "y": 100, "name": "a-block-with-a-long-name.mag"}],
     header=TIMED)
item("transparent-sprite", "an image with transparent 8-pixel groups drawn over a full-screen one",
     "pal0\nd0\nd1\ntc50\n\\\n", files={"back.png": BACKGROUND(), "sprite.png": SPRITE()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0},
               {"image": "sprite.png", "x": 30, "y": 180}], header=TIMED)
item("two-archives", "two graphics archive chunks: the decoder's latches carry over between them",
     "pal0\nd0\nd1\ntc50\n\\\n", files={"back.png": BACKGROUND(), "block.png": BLOCK()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0}, {"new_archive": True},
               {"image": "block.png", "x": 40, "y": 300}], header=TIMED)
item("raw-sound", "a raw sound record (signed 8-bit samples) played to its end",
     "pcm0\npwt1\n\\\n", files={"tone.wav": wav(tone(440, 0.5))},
     sounds=[{"file": "tone.wav", "format": "raw"}], render=("render.wav", []))
item("adpcm-sound", "an ADPCM sound record (4-bit codes, the decoder's state carried on)",
     "pcm0\npwt1\npcm1\npwt1\n\\\n",
     files={"low.wav": wav(tone(220, 0.4)), "high.wav": wav(tone(880, 0.3))},
     sounds=[{"file": "low.wav", "format": "adpcm"}, {"file": "high.wav", "format": "adpcm"}],
     render=("render.wav", []))
item("looped-sound", "a sound played in a loop on a channel, stopped after two seconds",
     "pcm0,0.\ntc100\nps 1\ntc10\n\\\n", files={"beat.wav": wav(tone(330, 0.25))},
     sounds=[{"file": "beat.wav", "format": "raw"}], header=TIMED, render=("render.wav", []))
item("key-wait", "a loop that waits for Space (the render presses it 1.5 s in)",
     "pal0\nd0\n[\n {=kS,1\n  j1\n }\n t1c\n]\n#1 d1\ntc50\n\\\n",
     files={"back.png": BACKGROUND(), "block.png": BLOCK()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0},
               {"image": "block.png", "x": 36, "y": 180}], header=TIMED,
     render=("render.gif", ["--key", "1.5:space", "--fps", "10"]))
item("loops", "a counted loop, a while loop and a repeat-until loop over variables",
     "pal0\n=@1,0\n[8\n box @1,0,@1+79,99,0,0,1,1\n +@1,80\n t5c\n]\n=@2,0\n[<@2,4\n +@2,1\n"
     " box 0,@2*50+100,639,@2*50+140,0,1,0,1\n t5c\n]\n[\n -@2,1\n t5c\n]>@2,0\ntc50\n\\\n",
     graphics=[{"palette": [list(c) for c in LEVELS]}], header=TIMED)
item("calls", "a subroutine called three times (call, ret) and a conditional jump",
     "pal0\n=@1,0\ncall 10\ncall 10\ncall 10\nj=@1,3,20\n\\\n#10 +@1,1\n"
     "box @1*100,100,@1*100+79,199,0,1,1,0\nt10c\nret\n#20 tc50\n\\\n",
     graphics=[{"palette": [list(c) for c in LEVELS]}], header=TIMED)
item("palette-fade", "a palette faded in from black and out again (tone)",
     "pal0,0\nd0\ntc\n=@1,0\n[21\n tone@1\n +@1,5\n t2c\n]\n[21\n -@1,5\n tone@1\n t2c\n]\n\\\n",
     files={"back.png": BACKGROUND()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0}], header=TIMED,
     render=("render.gif", ["--fps", "10"]))
item("page-flip", "drawing on the hidden page and showing it (pw, pd), then copying pages (o2)",
     "pal0\npw1\nd0\ntc25\npd1\ntc25\npw0\ncls\no2 \ntc25\npd0\ntc25\n\\\n",
     files={"back.png": BACKGROUND()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0}], header=TIMED,
     render=("render.gif", ["--fps", "10"]))
item("roll", "the shown picture rolled up through the screen and back (roll)",
     "pal0\nd0\n=@2,0\n[50\n +@2,320\n roll@2\n t1c\n]\nroll0\ntc25\n\\\n",
     files={"back.png": BACKGROUND()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0}], header=TIMED,
     render=("render.gif", ["--fps", "10"]))
item("mask", "a mask rectangle growing from the middle of the screen (mask)",
     "pal0\nd0\n=@2,316\n=@3,323\n=@4,196\n=@5,203\n[40\n -@2,8\n +@3,8\n -@4,5\n +@5,5\n"
     " mask @2,@4,@3,@5\n t1c\n]\nmask 0,0,639,399\ntc25\n\\\n",
     files={"back.png": BACKGROUND()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0}], header=TIMED,
     render=("render.gif", ["--fps", "10"]))
item("script-option", "an option test: the script draws a second picture when run with -n",
     "pal0\nd0\n{=on,1\n d1\n}\ntc50\n\\\n",
     files={"back.png": BACKGROUND(), "block.png": BLOCK()},
     graphics=[{"palette": "back.png"}, {"image": "back.png", "x": 0, "y": 0},
               {"image": "block.png", "x": 36, "y": 180}], header=TIMED,
     render=("render.gif", ["--fps", "10", "--", "-n"]))
item("header-blocks", "a header with a first number, a mark number and three text blocks in "
     "Shift-JIS", "\\\n",
     header={"first_number": 7, "time_scale": 60, "mark_number": 3,
             "blocks": [["A sample presentation", "見本"], "Second block", ["Third block"]]},
     render=("render.wav", []))

# At the limits of the format.
item("limit-text-length", "header and script at the largest text length, 65,535 bytes",
     "\\\n; PADDING\n", render=("render.wav", []))
item("limit-images", "4,096 image records, the most the image table holds",
     "pal0\nd4095\ntc50\n\\\n", files={"dot.png": png(8, 1, lambda x, y: 1 + x % 2)},
     graphics=[{"palette": "dot.png"}] + [{"image": "dot.png", "x": i % 80, "y": i // 80}
                                          for i in range(4096)], header=TIMED)
item("limit-sounds", "256 sound records, the most the sound table holds",
     "pcm255\npwt1\n\\\n", files={"click.wav": wav(tone(1000, 0.01))},
     sounds=[{"file": "click.wav", "format": "raw" if i % 2 else "adpcm"} for i in range(256)],
     render=("render.wav", []))
item("limit-labels", "labels 0 to 255, every label a jump or call can reach, each jumped to",
     "".join(f"j{i + 1}\n#{i} " for i in range(255)) + "j255\n#255 \\\n",
     render=("render.wav", []))


def dump(value, indent=0):
    """JSON with every object of a list on one line, so that long tables stay short."""
    pad = "  " * indent
    if isinstance(value, dict) and value:
        items = [f'{pad}  {json.dumps(k, ensure_ascii=False)}: {dump(v, indent + 1)}'
                 for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list) and value and all(isinstance(v, dict) for v in value):
        items = [f"{pad}  {json.dumps(v, ensure_ascii=False)}" for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    return json.dumps(value, ensure_ascii=False)


def write_sources(it):
    folder = HERE / it["name"]
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    for name, data in it["files"].items():
        (folder / name).write_bytes(data)
    (folder / "script.txt").write_text(it["script"], encoding="utf-8", newline="")
    p = {"comment": it["about"] + "."}
    p.update(it["header"])
    p["script"] = "script.txt"
    if it["graphics"]:
        p["graphics"] = it["graphics"]
    if it["sounds"]:
        p["sounds"] = it["sounds"]
    (folder / "presentation.json").write_text(dump(p) + "\n", encoding="utf-8")
    return folder


def run(tolp, *args, codes=(0,)):
    r = subprocess.run([tolp, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode not in codes:
        sys.exit(f"tolp {' '.join(map(str, args))}: exit {r.returncode}\n{r.stderr.decode()}")
    return r.stdout


def pad_text_length(tolp, folder, work):
    # Grow the script's last comment until the text length is exactly 65,535.
    script = folder / "script.txt"
    for _ in range(3):
        run(tolp, "pack", folder, "-o", work / "p.tlp")
        length = json.loads(run(tolp, "info", "--json", work / "p.tlp"))["header"]["text_length"]
        if length == 65535:
            return
        text = script.read_text(encoding="utf-8")
        script.write_text(text.replace("; PADDING", "; PADDING" + "-" * (65535 - length)),
                          encoding="utf-8", newline="")
    sys.exit("limit-text-length: the text length did not come to 65535")


def expectations(tolp, it, folder, work):
    packed = work / (it["name"] + ".tlp")
    run(tolp, "pack", folder, "-o", packed)
    expected = folder / "expected"
    expected.mkdir()
    info = json.loads(run(tolp, "info", "--json", packed))
    info["file"] = it["name"] + ".tlp"
    check = json.loads(run(tolp, "check", "--json", packed, codes=(0, 4)))
    check["files"][0]["file"] = it["name"] + ".tlp"
    out, options = it["render"]
    split = options.index("--") if "--" in options else len(options)
    (work / "render").mkdir(exist_ok=True)
    shutil.copy(packed, work / "render" / packed.name)
    run(tolp, "render", work / "render" / packed.name, "-o", work / "render" / out, "--quiet",
        "--manifest", work / "render" / "manifest.json", *options[:split], *options[split:])
    manifest = json.loads((work / "render" / "manifest.json").read_text())
    for name, value in (("info", info), ("check", check), ("manifest", manifest)):
        (expected / (name + ".json")).write_text(dump(value) + "\n", encoding="utf-8")


def main():
    tolp = sys.argv[1] if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory() as temp:
        work = pathlib.Path(temp)
        for it in ITEMS:
            folder = write_sources(it)
            if tolp:
                if it["name"] == "limit-text-length":
                    pad_text_length(tolp, folder, work)
                expectations(tolp, it, folder, work)
    rows = "\n".join(f"| `{it['name']}` | {it['about']} |" for it in ITEMS)
    (HERE / "README.md").write_text(README.format(count=len(ITEMS), rows=rows), encoding="utf-8")
    print(f"{len(ITEMS)} presentations in {HERE}")


README = """# A sample corpus of Tolp presentations

{count} small presentations, each made for this corpus to show one feature of the format, for
format registries, archives testing their identification and validation, and anyone writing a
reader. Every file here (the sources, the pictures and sounds, which `generate.py` draws and
synthesises, and the expectations) was made by the Tolp authors.

## Licence

The corpus (everything under `examples/corpus/`) is dedicated to the public domain under
**CC0 1.0 Universal** (https://creativecommons.org/publicdomain/zero/1.0/): you may copy, modify
and distribute it, even commercially, without asking. This is apart from the licence of the rest
of the project, which is MIT.

## Layout

Each folder holds the sources `tolp pack` takes (`presentation.json`, `script.txt` and the PNG
and WAV files it names; docs/pack-format.md) and, under `expected/`:

- `info.json`: what `tolp info --json` says of the packed file (schema tolp-info/1);
- `check.json`: what `tolp check --json` says (tolp-check/1);
- `manifest.json`: the manifest of one render (tolp-manifest/1): its options, and each output's
  size, SHA-256, frames and duration. `tolp verify` on a copy pointed at a packed file renders
  it again and compares.

The file names, the tool's version and the times in these files are not part of what they
expect. `tolp pack DIR -o FILE.tlp` makes each presentation; the test suite packs every one and
checks the three (`tests/corpus/corpus_tests.py`). `generate.py TOLP` writes everything again.

## The presentations

| Folder | What it shows |
|---|---|
{rows}

The largest presentation the tools accept (256 MiB, docs/limits.md) is not in the corpus: it
cannot be small. Image records of types 3 and 4 (which read like 1 and 2) cannot be written from
these sources.
"""


main()
