#!/usr/bin/env bash
# The hostile set: builds the costly presentations of tests/support/hostile_files.h and a few
# more (a busy loop, loops of 50 MB and 255 MB block skips, codes that run on, a file cut short,
# a timed loop that never halts, 50 MB of white space, 60 KB and 1 MB of spaces then a tight
# loop, a loop over 60 KB of spaces, deep loops and calls, a FIFO, a directory, a sparse 4 GiB
# file) in a temporary directory, and runs info, info --json, extract, a 600 s render, a 600 s
# trace and a thumbnail over each (real time, peak memory, exit code); pack over hostile sources
# (1 Hz WAVs packed at 65,535 Hz, presentation.json nested 16 M deep); a render interrupted by
# SIGINT and the threaded player stopped at a few moments; prints the table and the worst
# figures against the targets (bench/hostile_set_runner.cpp).
# Usage: bench/hostile_set.sh BUILD_DIR [MAX_TIME [--require-targets]]
# Every render and trace gets --max-time MAX_TIME (default 70 s, so that the whole run takes a few
# minutes; give 300 for the tool's own default); a render still running 15 s after its SIGINT is
# killed and reported as such. With --require-targets it exits 1 when a target is missed.
set -euo pipefail

build_dir=${1:?usage: $0 BUILD_DIR [MAX_TIME]}
max_time=${2:-70}
shift $(( $# > 1 ? 2 : 1 ))
runner="$build_dir/bench/hostile_set_runner"
for program in "$build_dir/tolp" "$runner"; do
  [ -x "$program" ] || { echo "no $program (build first)" >&2; exit 1; }
done
start=$(date +%s)
status=0
"$runner" --tolp "$build_dir/tolp" --max-time "$max_time" "$@" || status=$?
echo "hostile_set: $(( $(date +%s) - start )) s in all"
exit "$status"
