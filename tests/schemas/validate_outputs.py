#!/usr/bin/python3
"""Runs the tool's commands that write JSON over the demo, damaged and foreign files, the sample
corpus and renders of every kind, and validates each JSON they write against its schema in
docs/schemas/ (python3-jsonschema). Usage: validate_outputs.py TOLP DEMO.tlp SOURCE_DIR WORK_DIR"""
import ctypes
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys

import jsonschema

tolp, demo, source, work = sys.argv[1:5]
source = pathlib.Path(source)
work = pathlib.Path(work)
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)

# Every schema, found by its $id, so that one can refer to another.
schemas = {}
for path in sorted((source / "docs" / "schemas").glob("*.schema.json")):
    schema = json.loads(path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    schemas[path.name.replace(".schema.json", "")] = schema
store = {s["$id"]: s for s in schemas.values()}

checked = {}


def validate(kind, document, what):
    schema = schemas[kind]
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    try:
        jsonschema.Draft202012Validator(schema, resolver=resolver).validate(document)
    except jsonschema.ValidationError as e:
        sys.exit(f"{what}: does not match {kind}: {e.message} at {list(e.absolute_path)}")
    # The document names its own schema, and the schema's const agrees.
    if isinstance(document, dict) and "schema" in document:
        assert document["schema"] == kind.replace("-1", "/1"), what
    checked[kind] = checked.get(kind, 0) + 1


def run(*args, codes=(0,)):
    r = subprocess.run([tolp, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode not in codes:
        sys.exit(f"tolp {' '.join(map(str, args))}: exit {r.returncode}\n{r.stderr.decode()}")
    return r.stdout


# The files the suite judges: the demo, cut, a PNG, an empty file, a script, and the corpus.
cut = work / "cut.tlp"
cut.write_bytes(pathlib.Path(demo).read_bytes()[:30000])
empty = work / "empty"
empty.write_bytes(b"")
png = source / "examples" / "demo" / "title.png"
script = source / "examples" / "demo" / "script.txt"
presentations = [pathlib.Path(demo)]
corpus = source / "examples" / "corpus"
if corpus.is_dir():
    for folder in sorted(p for p in corpus.iterdir() if (p / "presentation.json").is_file()):
        packed = work / (folder.name + ".tlp")
        run("pack", folder, "-o", packed)
        presentations.append(packed)

for p in presentations:
    validate("tolp-info-1", json.loads(run("info", "--json", p)), f"info {p}")
out = run("check", "--json", *presentations, cut, png, empty, script, codes=(2, 6))
validate("tolp-check-1", json.loads(out), "check")

data = pathlib.Path(demo).read_bytes()
expect = {"schema": "tolp-expect/1", "sha256": hashlib.sha256(data).hexdigest(),
          "size": len(data), "duration": 0.5, "sounds": 4}
validate("tolp-expect-1", expect, "the expect file")
(work / "expect.json").write_text(json.dumps(expect))
out = run("check", "--json", "--expect", work / "expect.json", demo, codes=(5,))
validate("tolp-check-1", json.loads(out), "check --expect")

for line in run("trace", "--json", demo, "--until", "8").decode().splitlines():
    validate("tolp-trace-1", json.loads(line), "trace")

for out, extra in [("demo.wav", ["--seconds", "2"]), ("demo.gif", ["--seconds", "1"]),
                   ("demo.mp4", ["--seconds", "1", "--key", "0.5:space", "--", "-a1"]),
                   ("frames", ["--seconds", "0.2", "--fps", "10"]),
                   ("title.png", ["--at", "1"])]:
    manifest = work / (out + ".manifest.json")
    run("render", demo, "-o", work / out, "--quiet", "--manifest", manifest, *extra)
    validate("tolp-manifest-1", json.loads(manifest.read_text()), f"manifest of {out}")

collection = work / "collection"
(collection / "a").mkdir(parents=True)
shutil.copy(demo, collection / "a" / "demo.tlp")
shutil.copy(cut, collection / "cut.tlp")
(collection / "foreign.tlp").write_bytes(png.read_bytes())
for fmt in ("wav", "json"):
    run("batch", collection, "-o", work / ("batch-" + fmt), "--format", fmt, codes=(0, 2))
    report = json.loads((work / ("batch-" + fmt) / "report.json").read_text())
    validate("tolp-batch-1", report, f"batch report ({fmt})")
    if fmt == "json":
        validate("tolp-info-1", json.loads((work / "batch-json" / "a" / "demo.json").read_text()),
                 "batch's info output")

# Sessions, as the C face writes them for the players (libtolp.so beside the tool): with keys
# scheduled and live, options and a position, and the session inside a state file.
face = ctypes.CDLL(str(pathlib.Path(tolp).resolve().parent / "libtolp.so"))
face.tolp_new.restype = ctypes.c_void_p
face.tolp_session_json.restype = ctypes.c_char_p
face.tolp_session_json.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
face.tolp_state_file.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                 ctypes.POINTER(ctypes.c_size_t)]
for name in ("tolp_open_path", "tolp_schedule_key", "tolp_advance", "tolp_key", "tolp_close",
             "tolp_key_code"):
    getattr(face, name).restype = ctypes.c_int
handle = ctypes.c_void_p(face.tolp_new())
options = (ctypes.c_char_p * 2)(b"-a1", "-n夜".encode())
assert face.tolp_open_path(handle, demo.encode(), options, ctypes.c_size_t(2)) == 0
assert face.tolp_schedule_key(handle, b"1.25:space") == 0
assert face.tolp_advance(handle, ctypes.c_int64(2_000_000), ctypes.c_uint64(0), None) == 0
assert face.tolp_key(handle, face.tolp_key_code(b"f10"), 1) == 0
assert face.tolp_advance(handle, ctypes.c_int64(2_500_000), ctypes.c_uint64(0), None) == 0
session = json.loads(face.tolp_session_json(handle, None, 0).decode())
validate("tolp-session-1", session, "a session")
assert [k["key"] for k in session["keys"]] == ["space", "f10"], session
(work / "session.json").write_text(json.dumps(session))
run("render", demo, "--keys", work / "session.json", "-o", work / "session.wav", "--quiet")
data, size = ctypes.c_void_p(), ctypes.c_size_t()
assert face.tolp_state_file(handle, ctypes.byref(data), ctypes.byref(size)) == 0
state = ctypes.string_at(data, size.value)
length = int.from_bytes(state[80:84], "little")
validate("tolp-session-1", json.loads(state[84:84 + length].decode()), "a state file's session")
face.tolp_close(handle)

missing = sorted(set(schemas) - set(checked))
if missing:
    sys.exit(f"no output was checked against {', '.join(missing)}")
print(", ".join(f"{k}: {v}" for k, v in sorted(checked.items())))
