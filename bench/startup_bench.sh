#!/usr/bin/env bash
# Start-up of the tool's commands that do not play, side by side with a C++ program that prints a
# version string and links only the C++ library (target: tolp info within 2x of it), with the
# shared libraries each process loads. Usage: bench/startup_bench.sh [BUILD] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-300}
timer="$build/bench/startup_timer"
demo="$build/demo.tlp"
for f in "$timer" "$build/bench/startup_version" "$build/tolp" "$demo"; do
  [[ -e $f ]] || { echo "startup_bench: $f is missing (build first)" >&2; exit 1; }
done

libraries() {
  LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -c 'calling init:' || true
}
measure() {
  # Five rounds, interleaved by the caller's order; the median of the round medians.
  local medians=() i
  for i in 1 2 3 4 5; do
    medians+=("$("$timer" "$((runs / 5))" "$@" | cut -d' ' -f1)")
  done
  printf '%s\n' "${medians[@]}" | sort -n | sed -n 3p
}

printf '%-40s %10s %10s\n' "program" "median µs" "libraries"
base=$(measure "$build/bench/startup_version")
printf '%-40s %10s %10s\n' "startup_version (C++ library only)" "$base" \
  "$(libraries "$build/bench/startup_version")"
for args in "info $demo" "info $demo --json" "--help" "render $demo -o /tmp/startup_bench.wav --seconds 1 --quiet"; do
  # shellcheck disable=SC2086
  t=$(measure "$build/tolp" $args)
  # shellcheck disable=SC2086
  printf '%-40s %10s %10s\n' "tolp ${args//$build\//}" "$t" "$(libraries "$build/tolp" $args)"
  [[ $args == "info $demo" ]] && info=$t
done
rm -f /tmp/startup_bench.wav
ratio=$(awk -v a="$info" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 2.0 ? "met" : "NOT met") }')
echo "tolp info / startup_version = ${ratio}x (target 2x: $verdict)"
