#!/usr/bin/env bash
# Benchmark of `tolp render`: a 60-second presentation that changes its picture 30 times a
# second and plays sounds (written by the build's bench/render_bench_presentation, see
# bench/render_bench_presentation.cpp), rendered to a directory of frames, to .mp4 and to .wav.
# Prints each render's wall time, start-up included (the median of RUNS runs, default 5), and
# how many times faster than real time it ran. Then:
# - ffmpeg encoding the same frames and sound (turned into raw YUV 4:2:0 beforehand) with the
#   video writer's settings, for comparison with the .mp4 render;
# - the .mp4, .mkv and .webm renders made twice, compared byte for byte (exit status 1 when
#   they differ), and with REFERENCE=OTHER_BUILD_DIR against that build's renders too;
# - the peak memory of renders of 10, 60 and 300 s to every kind of output (the presentation
#   shows its last picture after 60 s).
# For fewer processors run it under taskset, e.g. `taskset -c 0-3 bench/render_bench.sh build`.
# Usage: [RUNS=N] [REFERENCE=OTHER_BUILD_DIR] bench/render_bench.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
tolp="$build_dir/tolp"
generator="$build_dir/bench/render_bench_presentation"
for program in "$tolp" "$generator"; do
  [ -x "$program" ] || { echo "no $program (build first)" >&2; exit 1; }
done
reference=${REFERENCE:-}
if [ -n "$reference" ] && [ ! -x "$reference/tolp" ]; then
  echo "no $reference/tolp (REFERENCE must be a build directory)" >&2
  exit 1
fi
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolp-render-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=60

"$generator" "$work/bench.tlp"

# The median wall time of `runs` runs of the command, in seconds. The output the command writes
# (the first argument) is removed before each run, outside the time: a render into a new name is
# what is measured, not the file system's removal of the one it replaces.
median_time() {
  local out=$1 times=() start end
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$out"
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

report() {
  awk -v t="$2" -v l="$1" -v d="$seconds" \
    'BEGIN { printf "%-12s %7.3f s   %8.1f x real time\n", l, t, d / t }'
}

render() { "$tolp" render "$work/bench.tlp" --seconds "$seconds" --quiet "$@"; }
reference_render() { "$reference/tolp" render "$work/bench.tlp" --seconds "$seconds" --quiet "$@"; }

"$tolp" info "$work/bench.tlp" | sed -n '1,3p;/^images/p;/^sounds/p'
report directory "$(median_time "$work/frames" render -o "$work/frames")"
echo "             $(ls "$work/frames" | grep -c '^frame_') frames, $(du -sh "$work/frames" | cut -f1)"
mp4_time=$(median_time "$work/bench.mp4" render -o "$work/bench.mp4")
report mp4 "$mp4_time"
echo "             $(du -h "$work/bench.mp4" | cut -f1)"
report wav "$(median_time "$work/bench.wav" render -o "$work/bench.wav")"
if [ -n "$reference" ]; then
  # The same renders by the other build, side by side.
  report "ref dir" "$(median_time "$work/ref-frames" reference_render -o "$work/ref-frames")"
  report "ref mp4" "$(median_time "$work/ref.mp4" reference_render -o "$work/ref.mp4")"
  report "ref wav" "$(median_time "$work/ref.wav" reference_render -o "$work/ref.wav")"
fi

if command -v ffmpeg >/dev/null; then
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 \
    "$work/bench.mp4")
  ffmpeg -v error -framerate 30 -i "$work/frames/frame_%06d.png" -pix_fmt yuv420p -f rawvideo \
    "$work/frames.yuv"
  encode() {
    ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$size" -framerate 30 -i "$work/frames.yuv" \
      -i "$work/frames/audio.wav" -c:v libx264 -preset superfast -crf 20 -g 60 -threads 4 \
      -c:a aac -b:a 128k -ac 1 -flags +bitexact -fflags +bitexact "$work/ffmpeg.mp4"
  }
  ffmpeg_time=$(median_time "$work/ffmpeg.mp4" encode)
  report "ffmpeg mp4" "$ffmpeg_time"
  awk -v a="$mp4_time" -v b="$ffmpeg_time" \
    'BEGIN { printf "             the .mp4 render takes %.2f x the time of ffmpeg\n", a / b }'
  rm -f "$work/frames.yuv"
fi

status=0
for ext in mp4 mkv webm; do
  render -o "$work/a.$ext"
  render -o "$work/b.$ext"
  if cmp -s "$work/a.$ext" "$work/b.$ext"; then
    verdict="the same bytes twice"
  else
    verdict="DIFFERENT bytes from run to run"
    status=1
  fi
  if [ -n "$reference" ]; then
    "$reference/tolp" render "$work/bench.tlp" --seconds "$seconds" --quiet -o "$work/r.$ext"
    if cmp -s "$work/a.$ext" "$work/r.$ext"; then
      verdict+=", the same as $reference's"
    else
      verdict+=", different from $reference's"
    fi
  fi
  printf '%-12s %s\n' ".$ext" "$verdict"
done

for out in m.mp4 m.wav m-frames m.gif m.apng; do
  for s in 10 60 300; do
    rm -rf "${work:?}/$out"
    /usr/bin/time -f "%M" -o "$work/peak" \
      "$tolp" render "$work/bench.tlp" --seconds "$s" --quiet -o "$work/$out"
    awk -v l="$out $s s" -v k="$(cat "$work/peak")" \
      'BEGIN { printf "%-14s %7.1f MB peak memory\n", l, k / 1024 }'
  done
done
exit "$status"
