#!/usr/bin/python3
"""The format's signatures: the generated files are up to date with their table; `file` with the
magic fragment names the demo and none of 20 other files; a small evaluator of the DROID-style
signature file and one of the shared-mime-info magic agree with it on every file.
Usage: signature_tests.py SOURCE_DIR DEMO.tlp WORK_DIR"""
import gzip
import io
import pathlib
import random
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

source, demo, work = map(pathlib.Path, sys.argv[1:4])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)

subprocess.run(["/usr/bin/python3", source / "tools/signature/generate.py", "--check"], check=True)

demo_bytes = demo.read_bytes()
head = demo_bytes[:14]
zipped = io.BytesIO()
with zipfile.ZipFile(zipped, "w") as z:
    z.writestr("a.txt", "hello")
rng = random.Random(7)
others = {
    "title.png": (source / "examples/demo/title.png").read_bytes(),
    "blip.wav": (source / "examples/demo/blip.wav").read_bytes(),
    "script.txt": (source / "examples/demo/script.txt").read_bytes(),
    "presentation.json": (source / "examples/demo/presentation.json").read_bytes(),
    "empty.tlp": b"",
    "first-mark-only.tlp": demo_bytes[:10] + b"XOLP" + demo_bytes[14:],
    "second-mark-only.tlp": b"XLP" + demo_bytes[3:],
    "cut-before-the-second-mark.tlp": demo_bytes[:12],
    "lower-case-marks.tlp": b"tlp" + head[3:10] + b"tolp" + demo_bytes[14:],
    "shifted-by-one.tlp": b" " + demo_bytes,
    "tlp-text.txt": b"TLP files are presentations. TOLP.\n",
    "random.bin": bytes(rng.randrange(256) for _ in range(4096)),
    "zeros.bin": bytes(4096),
    "data.gz": gzip.compress(b"TLP" + bytes(7) + b"TOLP"),
    "archive.zip": zipped.getvalue(),
    "document.pdf": b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n",
    "page.html": b"<!DOCTYPE html><html><head><title>TLP</title></head><body>TOLP</body></html>\n",
    "picture.gif": b"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
    "picture.bmp": b"BM" + bytes(60),
    "program.elf": (pathlib.Path(sys.executable).resolve().read_bytes()[:8192]),
    "song.mp3": b"ID3\x04\x00\x00\x00\x00\x00\x00" + bytes(100),
}
assert len(others) >= 20
files = {"demo.tlp": demo_bytes, "demo-named-otherwise.bin": demo_bytes}
files.update(others)
for name, data in files.items():
    (work / name).write_bytes(data)

# The file command, with the fragment in front of the system's magic.
magic = f"{source / 'dist/magic/tolp'}:/usr/share/misc/magic"
named_by_file = {}
for name in files:
    out = subprocess.run(["file", "-b", "-m", magic, work / name], stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    mime = subprocess.run(["file", "-b", "--mime-type", "-m", magic, work / name],
                          stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    named_by_file[name] = out.startswith("Tolp presentation")
    assert named_by_file[name] == (mime == "application/x-tolp-presentation"), (name, out, mime)


# The DROID-style file: every ByteSequence of an internal signature must match.
def droid_names(data, path):
    ns = {"s": "http://www.nationalarchives.gov.uk/pronom/SignatureFile"}
    tree = ET.parse(path)
    matched = set()
    for sig in tree.iterfind(".//s:InternalSignature", ns):
        ok = True
        for seq in sig.iterfind("s:ByteSequence", ns):
            assert seq.get("Reference") == "BOFoffset"
            for sub in seq.iterfind("s:SubSequence", ns):
                want = bytes.fromhex(sub.find("s:Sequence", ns).text)
                lo, hi = int(sub.get("SubSeqMinOffset")), int(sub.get("SubSeqMaxOffset"))
                ok = ok and any(data[o:o + len(want)] == want for o in range(lo, hi + 1))
        if ok:
            matched.add(sig.get("ID"))
    names = []
    for fmt in tree.iterfind(".//s:FileFormat", ns):
        if any(i.text in matched for i in fmt.iterfind("s:InternalSignatureID", ns)):
            names.append(fmt.get("Name"))
    return names


# The shared-mime-info magic: nested matches, each inside its parent.
def mime_names(data, path):
    ns = {"m": "http://www.freedesktop.org/standards/shared-mime-info"}

    def holds(match):
        assert match.get("type") == "string"
        value = match.get("value").encode("ascii")
        offset = int(match.get("offset"))
        if data[offset:offset + len(value)] != value:
            return False
        children = match.findall("m:match", ns)
        return not children or any(holds(c) for c in children)

    names = []
    for t in ET.parse(path).iterfind("m:mime-type", ns):
        if any(holds(m) for magic in t.iterfind("m:magic", ns) for m in magic.findall("m:match", ns)):
            names.append(t.get("type"))
    return names


failures = []
for name, data in files.items():
    expected = name.startswith("demo")
    droid = droid_names(data, source / "dist/droid/tolp-signature.xml") == ["Tolp presentation"]
    mime = mime_names(data, source / "dist/tolp.xml") == ["application/x-tolp-presentation"]
    if not (named_by_file[name] == droid == mime == expected):
        failures.append(f"{name}: file {named_by_file[name]}, DROID {droid}, "
                        f"shared-mime-info {mime}, expected {expected}")
if failures:
    sys.exit("\n".join(failures))
print(f"{len(files)} files: the demo named by all three, {len(others)} others by none")
