#!/usr/bin/env bash
# Executions a second of the two fuzz targets that run whole presentations, load_fuzz and
# interpreter_fuzz, each in a run from its seeds, against the floors they are held to: 2,400 and
# 1,050 a second in 90 s runs (fewer make a 10-minute run explore little).
# Usage: bench/fuzz_speed.sh [FUZZ_BUILD_DIR (build-asan)] [SECONDS (90)]
# The targets come from the fuzz build (make fuzz, make test-asan); given a build without them
# (make bench passes the normal build), the script says so and passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-asan}
seconds=${2:-90}
if [ ! -x "$build/fuzz/load_fuzz" ] || [ ! -x "$build/fuzz/interpreter_fuzz" ]; then
  echo "fuzz_speed: no fuzz targets in $build (build them with make fuzz); skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for pair in load_fuzz:2400 interpreter_fuzz:1050; do
  name=${pair%%:*}
  floor=${pair##*:}
  line=$("$root/scripts/fuzz" --run "$build/fuzz/$name" "$seconds" "$work")
  echo "$line"
  runs=$(echo "$line" | grep -o '[0-9]* executions' | grep -o '[0-9]*')
  took=$(echo "$line" | grep -o 'in [0-9]* s' | grep -o '[0-9]*')
  rate=$((runs / took))
  echo "fuzz_speed: $name: $rate executions a second (floor $floor)"
  [ "$rate" -ge "$floor" ] || status=1
done
exit $status
