#!/usr/bin/env bash
# Benchmark of `tolp render`: a generated 60-second presentation that changes its picture 30
# times a second and plays sounds, rendered to a directory of frames, to .mp4 and to .wav.
# Prints each render's wall time and how many times faster than real time it ran.
# Usage: bench/render_bench.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
tolp="$build_dir/tolp"
[ -x "$tolp" ] || { echo "no tolp in $build_dir (build it first)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolp-render-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=60

# The presentation, byte by byte:
#   "TLP", 5 bytes, u16 text_length, "TOLP", header, script; then chunks (u32 length + data).
#   Graphics archive "AK5": 37 header bytes, one palette record, one 64 x 64 image of eight
#   columns of groups (load all four latches and write, then 63 more rows, then skip to the
#   top of the next column). Sound archive "PKN": a raw one-second tone, an ADPCM noise burst.
#   Script (time scale 30, one unit = 1/30 s): 1800 passes, each flipping the background,
#   moving a box and the image, starting a sound every second and every 1.5 s, then waiting
#   for unit n since the one timer reset, so that the picture changes 30 times a second.
python3 - "$work/bench.tlp" <<'PY'
import math, random, struct, sys

def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)

script = b"""; render benchmark
pa 0
tc
[1800
+ 0,1
= 1,@0
% 1,72
= 4,@0
% 4,30
= 6,@0
% 6,45
{=@5,0 box0,0,639,399,0,0,0,1 = 5,1 }else{ box0,0,639,399,0,0,1,0 = 5,0 }
box@1*8,100,@1*8+63,300,1,1,0,0
d0,@1,@1
{=@4,0 pc 0 }
{=@6,0 pc 1,7 }
t@0
]
\\
"""
header = b"1 30\r\n.\r\n.\r\n.\r\n"

random.seed(1)
levels = [(i, 15 - i, (i * 5) % 16) for i in range(16)]
palette = bytes([0]) + bytes(16) + bytes(c for rgb in levels for c in rgb)
codes = bytearray()
for column in range(8):
    codes += bytes([0xF3, (0x81 << (column % 2)) & 0xFF, 0x3C, 0xFF >> column, 0x18])
    codes += bytes([0xFD])           # 63 more rows
    if column < 7:
        codes += bytes([0xD8, 0x01])  # skip to row 0 of the next column (-5119 groups)
codes += bytes([0x0F])
name = b"bench.mag".ljust(16, b"\0")
image = bytes([1]) + name + u16(0) + u16(0) + u16(7) + u16(63) + u16(len(codes)) + bytes(codes)
graphics = b"AK5" + bytes(37) + palette + image

tone = bytes((int(60 * math.sin(2 * math.pi * 440 * i / 15600)) & 0xFF) for i in range(15600))
noise = bytes(random.randrange(256) for _ in range(4000))
def record(kind, data): return bytes([kind]) + bytes(16) + u16(0) + u32(len(data)) + data
sounds = b"PKN" + bytes(37) + record(0x00, tone) + record(0x01, noise) + bytes([0x80])

text = b"TOLP" + header + script
out = b"TLP" + bytes(5) + u16(len(text)) + text
for chunk in (graphics, sounds):
    out += u32(len(chunk)) + chunk
open(sys.argv[1], "wb").write(out)
PY

run() {
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  "$tolp" render "$work/bench.tlp" --seconds "$seconds" --quiet "$@"
  end=$(date +%s.%N)
  python3 -c "import sys; t=float(sys.argv[2])-float(sys.argv[1]); print(f'{sys.argv[3]:<12} {t:7.3f} s   {float(sys.argv[4])/t:8.1f} x real time')" \
    "$start" "$end" "$label" "$seconds"
}

"$tolp" info "$work/bench.tlp" | sed -n '1,3p;/^images/p;/^sounds/p'
run directory -o "$work/frames"
echo "             $(ls "$work/frames" | grep -c '^frame_') frames, $(du -sh "$work/frames" | cut -f1)"
run mp4 -o "$work/bench.mp4"
echo "             $(du -h "$work/bench.mp4" | cut -f1)"
run wav -o "$work/bench.wav"
