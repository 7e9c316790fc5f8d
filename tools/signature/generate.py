#!/usr/bin/python3
"""The format's signatures for the desktop and the registries, all from tools/signature/format.json:
the shared-mime-info type (dist/tolp.xml), a magic(5) fragment (dist/magic/tolp), a DROID-style
signature file (dist/droid/tolp-signature.xml) and docs/format-registration.md.
Usage: generate.py [--check]   (--check changes nothing and fails when a file is not up to date)"""
import json
import pathlib
import sys
from xml.sax.saxutils import escape, quoteattr

root = pathlib.Path(__file__).resolve().parents[2]
table = json.loads((root / "tools" / "signature" / "format.json").read_text())
marks = table["marks"]


def shared_mime_info():
    # Nested matches: every mark must be there.
    def match(i, indent):
        m = marks[i]
        pad = "  " * indent
        head = f'{pad}<match type="string" offset="{m["offset"]}" value={quoteattr(m["text"])}'
        if i + 1 == len(marks):
            return head + "/>\n"
        return head + ">\n" + match(i + 1, indent + 1) + f"{pad}</match>\n"

    where = " and ".join(f'"{m["text"]}" at byte {m["offset"]}' for m in marks)
    globs = "".join(f'    <glob pattern="*.{e}"/>\n' for e in table["extensions"])
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<!-- The file type of {table['name']}s (written by tools/signature/generate.py from\n"
        f"     tools/signature/format.json): the name ends in .{table['extensions'][0]}, or the file\n"
        f"     holds {where}. -->\n"
        '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n'
        f'  <mime-type type="{table["mime_type"]}">\n'
        f"    <comment>{escape(table['name'])}</comment>\n"
        f"    <acronym>{escape(table['acronym'])}</acronym>\n"
        f"    <expanded-acronym>{escape(table['name'])}</expanded-acronym>\n"
        f'    <icon name="{table["icon"]}"/>\n'
        f"{globs}"
        f'    <magic priority="{table["priority"]}">\n'
        f"{match(0, 3)}"
        "    </magic>\n"
        "  </mime-type>\n"
        "</mime-info>\n")


def magic_fragment():
    lines = [f"# {table['name']} (written by tools/signature/generate.py from",
             "# tools/signature/format.json). Use with the system's magic:",
             "#   file -m /usr/share/tolp/magic/tolp:/usr/share/misc/magic FILE"]
    for i, m in enumerate(marks):
        text = m["text"].replace(" ", "\\ ")
        desc = f"\t{table['name']}" if i + 1 == len(marks) else ""
        lines.append(f"{'>' * (1 if i else 0)}{m['offset']}\tstring\t{text}{desc}")
    lines.append(f"!:mime\t{table['mime_type']}")
    lines.append(f"!:ext\t{'/'.join(table['extensions'])}")
    return "\n".join(lines) + "\n"


def droid():
    sequences = "".join(
        '      <ByteSequence Reference="BOFoffset">\n'
        f'        <SubSequence Position="1" SubSeqMinOffset="{m["offset"]}" '
        f'SubSeqMaxOffset="{m["offset"]}">\n'
        f"          <Sequence>{m['text'].encode('ascii').hex().upper()}</Sequence>\n"
        "        </SubSequence>\n"
        "      </ByteSequence>\n" for m in marks)
    extensions = "".join(f"      <Extension>{e}</Extension>\n" for e in table["extensions"])
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<!-- {escape(table['name'])}: a DROID-style signature file (written by\n"
        "     tools/signature/generate.py from tools/signature/format.json). Every ByteSequence of\n"
        "     the internal signature must match: each is anchored at the beginning of the file\n"
        "     (BOFoffset), its bytes at SubSeqMinOffset to SubSeqMaxOffset. -->\n"
        '<FFSignatureFile xmlns="http://www.nationalarchives.gov.uk/pronom/SignatureFile" '
        'Version="1">\n'
        "  <InternalSignatureCollection>\n"
        '    <InternalSignature ID="1" Specificity="Specific">\n'
        f"{sequences}"
        "    </InternalSignature>\n"
        "  </InternalSignatureCollection>\n"
        "  <FileFormatCollection>\n"
        f'    <FileFormat ID="1" Name={quoteattr(table["name"])} PUID="" '
        f'Version="{table["version"]}" MIMEType="{table["mime_type"]}">\n'
        "      <InternalSignatureID>1</InternalSignatureID>\n"
        f"{extensions}"
        "    </FileFormat>\n"
        "  </FileFormatCollection>\n"
        "</FFSignatureFile>\n")


def registration():
    corpus = root / "examples" / "corpus"
    samples = sorted(p.name for p in corpus.iterdir() if (p / "presentation.json").is_file()) \
        if corpus.is_dir() else []
    rows = "\n".join(
        f"| {m['offset']} | `{m['text']}` | `{m['text'].encode('ascii').hex().upper()}` | {m['what']} |"
        for m in marks)
    listed = ", ".join(f"`{s}`" for s in samples) if samples else "(none yet)"
    return f"""# Registering the format

What a format registry (PRONOM, the Library of Congress's format descriptions, Wikidata, the
shared-mime-info database) asks for a submission, in one place. This page is written by
`tools/signature/generate.py` from `tools/signature/format.json`, the one definition that also
gives the desktop's file type (`dist/tolp.xml`), the `file` command's fragment
(`dist/magic/tolp`) and the DROID-style signature file (`dist/droid/tolp-signature.xml`); edit
the table and run the generator, never these files.

| Field | Value |
|---|---|
| Name | {table['name']} |
| Acronym | {table['acronym']} |
| Version | {table['version']} (the format has one version; nothing in a file names it) |
| Extensions | {', '.join('.' + e for e in table['extensions'])} |
| MIME type | `{table['mime_type']}` |
| Byte order | little-endian |
| Text | Shift-JIS (code page 932) |
| Largest file the tools accept | 268,435,456 bytes (256 MiB, docs/limits.md) |

## Description

{table['description']}

## Signature

Every mark must be there, each at its offset from the beginning of the file:

| Offset | Bytes | Hex | |
|---|---|---|---|
{rows}

The player accepts a file with both marks and at least 14 bytes; the five bytes after the first
mark are not examined, so no signature may rely on them. `tolp check` names a file with only
one of the marks a damaged presentation, and one with neither "not a presentation: no
signature".

With the fragment installed by the package:

```
file -m /usr/share/tolp/magic/tolp:/usr/share/misc/magic FILE
file --mime-type -m /usr/share/tolp/magic/tolp:/usr/share/misc/magic FILE
```

## Validation

`tolp check --json FILE` judges a file at three levels (well-formed, valid, and with
`--expect` consistent with its metadata), with an exit code per level (docs/limits.md); the
report's schema is `docs/schemas/tolp-check-1.schema.json`.

## Sample corpus

`examples/corpus/` (CC0 1.0): small presentations made for the purpose, each showing one
feature of the format, with its sources and the expected `tolp info --json`, `tolp check
--json` and render manifest: {listed}.
"""


outputs = {
    root / "dist" / "tolp.xml": shared_mime_info(),
    root / "dist" / "magic" / "tolp": magic_fragment(),
    root / "dist" / "droid" / "tolp-signature.xml": droid(),
    root / "docs" / "format-registration.md": registration(),
}
check = "--check" in sys.argv[1:]
stale = []
for path, text in outputs.items():
    if check:
        if not path.is_file() or path.read_text() != text:
            stale.append(str(path.relative_to(root)))
    else:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
if stale:
    sys.exit("not up to date with tools/signature/format.json (run tools/signature/generate.py): "
             + ", ".join(stale))
