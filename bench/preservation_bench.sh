#!/usr/bin/env bash
# What an archive pays per file: `tolp check` over 1,000 corpus files on one core (target 1,000
# files/s), `tolp verify` of a 60 s mp4 render against the render itself (target within 1.2x), and
# `tolp info` of a presentation of about 256 MB against cat (target 30 % of its speed, peak under
# the file's size + 16 MB). Usage: bench/preservation_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
tolp="$build/tolp"
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

# 1. check over 1,000 files: the corpus packed, then copied round to 1,000.
mkdir -p "$work/corpus" "$work/files"
for d in "$src"/examples/corpus/*/; do
  "$tolp" pack "$d" -o "$work/corpus/$(basename "$d").tlp" >/dev/null
done
mapfile -t packed < <(ls "$work"/corpus/*.tlp)
for i in $(seq 0 999); do
  cp "${packed[$((i % ${#packed[@]}))]}" "$work/files/$(printf '%04d' "$i").tlp"
done
# Three runs, the median reported (one run on a busy machine says little).
runs=()
for run in 1 2 3; do
  start=$(now)
  taskset -c 0 "$tolp" check --json "$work"/files/*.tlp >/dev/null || true
  end=$(now)
  runs+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')")
done
printf '%s\n' "${runs[@]}" | sort -n | awk '{ t[NR] = $1 } END {
  printf "check: 1000 corpus files in %.3f s on one core = %.0f files/s (target 1000; median of %.0f, %.0f, %.0f files/s)\n",
    t[2], 1000 / t[2], 1000 / t[3], 1000 / t[2], 1000 / t[1] }'
start=$(now)
for f in "$work"/files/0*.tlp; do "$tolp" check "$f" >/dev/null || true; done
end=$(now)
awk -v s="$start" -v e="$end" 'BEGIN { printf "check: one process a file: %.0f files/s\n", 1000 / (e - s) }'

# 2. verify of a 60 s mp4 against the render.
cp "$build/demo.tlp" "$work/demo.tlp"
start=$(now)
"$tolp" render "$work/demo.tlp" -o "$work/demo.mp4" --seconds 60 --quiet --manifest "$work/demo.json"
mid=$(now)
"$tolp" verify --quiet "$work/demo.json"
end=$(now)
awk -v s="$start" -v m="$mid" -v e="$end" 'BEGIN { printf "verify of a 60 s mp4: render %.2f s, verify %.2f s = %.2fx (target 1.2x)\n", m - s, e - m, (e - m) / (m - s) }'

# 3. info of a large presentation: 256 ADPCM sounds of 1,000,000 bytes each.
/usr/bin/python3 - "$work/large.tlp" <<'PY'
import struct, sys
text = b"1 1\r\n.\r\n.\r\n.\r\n\\\r\n"
head = b"TLP" + bytes(5) + struct.pack("<H", len(text) + 4) + b"TOLP" + text
records = b""
body = bytes((i * 37) & 0x7F for i in range(1_000_000))
archive = bytearray(b"PKN" + bytes(37))
for n in range(256):
    archive += bytes([1]) + bytes(16) + struct.pack("<HI", 15600, len(body)) + body
archive += b"\x80"
with open(sys.argv[1], "wb") as f:
    f.write(head + struct.pack("<I", len(archive)) + archive)
PY
size=$(stat -c %s "$work/large.tlp")
cat "$work/large.tlp" >/dev/null  # in the page cache for both
start=$(now); cat "$work/large.tlp" >/dev/null; mid=$(now)
/usr/bin/time -f "%M" -o "$work/peak" "$tolp" info "$work/large.tlp" >/dev/null
end=$(now)
peak_kb=$(cat "$work/peak")
awk -v s="$start" -v m="$mid" -v e="$end" -v size="$size" -v peak="$peak_kb" 'BEGIN {
  printf "info of %.0f MB: cat %.3f s, info %.3f s = %.1f %% of cat'\''s speed (target 30 %%); peak %.0f MB against size + 16 MB = %.0f MB\n",
    size / 1e6, m - s, e - m, 100 * (m - s) / (e - m), peak / 1024, size / 1048576 + 16 }'
