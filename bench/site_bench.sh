#!/usr/bin/env bash
# Benchmark of `tolp site`: a site of 1,000 presentations (copies of the demo and of a small
# presentation of our own, in 10 folders) made with -j JOBS, then made again with nothing
# changed; then the pages in headless Chromium (bench/site_bench.mjs: an index of 100,000 items,
# an item page's player, the transfer size of an item page).
# Usage: bench/site_bench.sh BUILD_DIR [JOBS]   (the web player must be built: make web)
set -euo pipefail
build_dir=$(realpath "${1:?usage: $0 BUILD_DIR [JOBS]}")
jobs=${2:-6}
tolp="$build_dir/tolp"
demo="$build_dir/demo.tlp"
[ -x "$tolp" ] && [ -f "$demo" ] || { echo "no $tolp or $demo (build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
cat >"$work/src/presentation.json" <<'JSON'
{"first_number": 1, "time_scale": 100, "mark_number": 1, "blocks": [[], [], []],
 "script": "script.txt", "graphics": [{"palette": [[0, 0, 0], [15, 15, 15], [15, 0, 0]]}]}
JSON
printf 'pal0\ntc\n[20\nbox 0,0,319,399,0,0,1,0\nt25c\nbox 0,0,319,399,0,0,0,1\nt25c\n]\n\\\n' >"$work/src/script.txt"
"$tolp" pack "$work/src" -o "$work/small.tlp" >/dev/null
for i in $(seq 0 999); do
  d="$work/in/part$((i % 10))"
  mkdir -p "$d"
  if (( i % 2 )); then cp "$demo" "$d/demo-$i.tlp"; else cp "$work/small.tlp" "$d/small-$i.tlp"; fi
done
seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", e - s }'; }
start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$work/first.mem" "$tolp" site "$work/in" "$work/site" -j "$jobs" \
  2>"$work/first.log" || true
end=$(date +%s.%N)
first=$(seconds "$start" "$end")
start=$(date +%s.%N)
/usr/bin/time -f "%M" -o "$work/again.mem" "$tolp" site "$work/in" "$work/site" -j "$jobs" \
  2>"$work/again.log" || true
end=$(date +%s.%N)
again=$(seconds "$start" "$end")
printf "tolp site, 1,000 presentations, -j %s: %s s (%s files/s)\n" "$jobs" "$first" \
  "$(awk -v t="$first" 'BEGIN { printf "%.0f", 1000 / t }')"
printf "  %s\n  peak resident memory of a process: %s MB\n" "$(tail -1 "$work/first.log")" \
  "$(awk '{ printf "%.1f", $1 / 1024 }' "$work/first.mem")"
printf "again with nothing changed: %s s\n  %s\n  peak resident memory: %s MB\n" "$again" \
  "$(tail -1 "$work/again.log")" "$(awk '{ printf "%.1f", $1 / 1024 }' "$work/again.mem")"
printf "site size: %s\n" "$(du -sh "$work/site" | cut -f1)"
TOLP_BUILD_DIR="$build_dir" node "$(dirname "$0")/site_bench.mjs" "$work/site"
