"""python3 -m tolp.collections: the catalogue and the conversions of a collection.

    python3 -m tolp.collections catalog DIR [--scheduler ADDRESS] > catalog.jsonl
    python3 -m tolp.collections convert DIR OUT [--to mp4] [--scheduler ADDRESS | --workers N]
                                        [-- SCRIPT OPTIONS]

Exit codes as ``tolp batch``: 0 every input converted, 2 some failed (each is in the report),
1 wrong arguments, 3 the report or the catalogue cannot be written."""

from __future__ import annotations

import argparse
import os
import sys

from . import FORMATS, catalog, convert, to_jsonl


def _client(scheduler):
    if not scheduler:
        return None
    from distributed import Client  # noqa: PLC0415

    return Client(scheduler)


def main(argv=None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    script_options = []
    if "--" in argv:
        at = argv.index("--")
        argv, script_options = argv[:at], argv[at + 1:]
    parser = argparse.ArgumentParser(prog="python3 -m tolp.collections",
                                     description="Catalogue and convert collections of Tolp "
                                     "presentations, on a Dask cluster when given one.")
    commands = parser.add_subparsers(dest="command", required=True)
    c = commands.add_parser("catalog", help="one JSON line a file: what it holds, how long it "
                            "plays, its warnings and check findings")
    c.add_argument("inputs", help="a directory (every *.tlp under it) or a manifest")
    c.add_argument("--scheduler", help="a Dask scheduler's address (tcp://HOST:8786); "
                   "default: this process")
    v = commands.add_parser("convert", help="convert as tolp batch does (the same outputs and "
                            "report.json), the work spread over a Dask cluster")
    v.add_argument("inputs", help="a directory (every *.tlp under it) or a manifest")
    v.add_argument("out", help="the output directory")
    v.add_argument("--to", default="mp4", choices=FORMATS, help="the output format")
    v.add_argument("--scheduler", help="a Dask scheduler's address (tcp://HOST:8786); "
                   "default: a local cluster")
    v.add_argument("--workers", type=int, help="worker processes of the local cluster "
                   "(default: one a core)")
    args = parser.parse_args(argv)

    if args.command == "catalog":
        if script_options:
            parser.error("catalog takes no script options")
        client = _client(args.scheduler)
        try:
            records = catalog(args.inputs, client=client)
        finally:
            if client is not None:
                client.close()
        try:
            to_jsonl(records, sys.stdout)
            sys.stdout.flush()
        except OSError as e:
            print(f"tolp.collections catalog: cannot write the output: {e.strerror}",
                  file=sys.stderr)
            return 3
        return 0

    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if not os.path.exists(args.inputs):
        print(f"tolp.collections convert: {args.inputs}: no such directory or manifest",
              file=sys.stderr)
        return 3
    client = _client(args.scheduler)
    try:
        report = convert(args.inputs, args.out, to=args.to, client=client, workers=args.workers,
                         options=script_options)
    finally:
        if client is not None:
            client.close()
    entries = report["inputs"]
    failed = [e for e in entries if e["result"] != "ok"]
    for e in failed:
        print(f"tolp.collections convert: {e['input']}: failed (exit {e.get('exit_code')})"
              f"{': ' + e['error'] if e.get('error') else ''}", file=sys.stderr)
    print(f"tolp.collections convert: {len(entries)} input{'' if len(entries) == 1 else 's'}: "
          f"{len(entries) - len(failed)} converted or unchanged, {len(failed)} failed; report "
          f"{os.path.join(args.out, 'report.json')}", file=sys.stderr)
    return 2 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
