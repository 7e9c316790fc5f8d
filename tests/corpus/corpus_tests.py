#!/usr/bin/python3
"""The sample corpus (examples/corpus): each source packs to the file its expectations describe,
`tolp info --json` and `tolp check --json` say what is stored, and the stored render manifest
verifies (the same input, the same output bytes). Only what identifies a file or a render is
compared: the file's name, the tool's version and the run's times are not.
Usage: corpus_tests.py TOLP SOURCE_DIR WORK_DIR"""
import json
import pathlib
import shutil
import subprocess
import sys

tolp, source, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
corpus = source / "examples" / "corpus"
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
readme = (corpus / "README.md").read_text(encoding="utf-8")
folders = sorted(p for p in corpus.iterdir() if (p / "presentation.json").is_file())
failures = []
if not 15 <= len(folders) <= 25:
    failures.append(f"{len(folders)} presentations in the corpus")


def run(*args, codes=(0,)):
    r = subprocess.run([tolp, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode not in codes:
        raise RuntimeError(f"tolp {' '.join(map(str, args))}: exit {r.returncode}: "
                           f"{r.stderr.decode().strip()}")
    return r.stdout


for folder in folders:
    name = folder.name
    try:
        if f"`{name}`" not in readme:
            raise RuntimeError("not described in README.md")
        expected = {k: json.loads((folder / "expected" / f"{k}.json").read_text(encoding="utf-8"))
                    for k in ("info", "check", "manifest")}
        packed = work / (name + ".tlp")
        run("pack", folder, "-o", packed)
        info = json.loads(run("info", "--json", packed))
        info["file"] = expected["info"]["file"]
        if info != expected["info"]:
            raise RuntimeError("info --json differs from expected/info.json")
        check = json.loads(run("check", "--json", packed, codes=(0, 4)))
        check["files"][0]["file"] = expected["check"]["files"][0]["file"]
        if check != expected["check"]:
            raise RuntimeError("check --json differs from expected/check.json")
        # The stored manifest, pointed at the packed file and at outputs that do not exist yet:
        # verify renders again and compares with the recorded sizes and checksums.
        manifest = expected["manifest"]
        render = manifest["render"]
        render["input"]["path"] = str(packed)
        out = work / (name + "-render")
        out.mkdir()
        render["output"] = str(out / render["output"])
        for o in render["outputs"]:
            o["path"] = str(out / "none" / o["path"])
        (work / (name + ".manifest.json")).write_text(json.dumps(manifest))
        run("verify", "--quiet", work / (name + ".manifest.json"))
    except (RuntimeError, OSError, ValueError, KeyError) as e:
        failures.append(f"{name}: {e}")

if failures:
    sys.exit("\n".join(failures))
print(f"{len(folders)} presentations: packed, described, checked and rendered as stored")
