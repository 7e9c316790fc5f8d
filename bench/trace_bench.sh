#!/usr/bin/env bash
# Benchmark of `tolp trace`: the bundled demo traced to /dev/null, plain and as JSON (best of 5).
# Usage: bench/trace_bench.sh BUILD_DIR
set -euo pipefail
build_dir=${1:?usage: $0 BUILD_DIR}
tolp="$build_dir/tolp"
demo="$build_dir/demo.tlp"
[ -x "$tolp" ] && [ -f "$demo" ] || { echo "no $tolp or $demo (build first)" >&2; exit 1; }
for form in plain json; do
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    if [ "$form" = json ]; then "$tolp" trace "$demo" --json >/dev/null; else "$tolp" trace "$demo" >/dev/null; fi
    end=$(date +%s.%N)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  printf "trace %-5s the demo to /dev/null: %s s (best of 5)\n" "$form" "$best"
done
