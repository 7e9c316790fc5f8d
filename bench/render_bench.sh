#!/usr/bin/env bash
# Benchmark of `tolp render`: a 60-second presentation that changes its picture 30 times a
# second and plays sounds (written by the build's bench/render_bench_presentation, see
# bench/render_bench_presentation.cpp), rendered to a directory of frames, to .mp4 and to .wav.
# Prints each render's wall time, start-up included, and how many times faster than real time
# it ran.
# Usage: bench/render_bench.sh BUILD_DIR
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR}
tolp="$build_dir/tolp"
generator="$build_dir/bench/render_bench_presentation"
for program in "$tolp" "$generator"; do
  [ -x "$program" ] || { echo "no $program (build first)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tolp-render-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=60

"$generator" "$work/bench.tlp"

run() {
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  "$tolp" render "$work/bench.tlp" --seconds "$seconds" --quiet "$@"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v l="$label" -v d="$seconds" \
    'BEGIN { t = e - s; printf "%-12s %7.3f s   %8.1f x real time\n", l, t, d / t }'
}

"$tolp" info "$work/bench.tlp" | sed -n '1,3p;/^images/p;/^sounds/p'
run directory -o "$work/frames"
echo "             $(ls "$work/frames" | grep -c '^frame_') frames, $(du -sh "$work/frames" | cut -f1)"
run mp4 -o "$work/bench.mp4"
echo "             $(du -h "$work/bench.mp4" | cut -f1)"
run wav -o "$work/bench.wav"
