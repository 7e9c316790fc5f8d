#!/usr/bin/env bash
# Start-up of the tool's commands that do not play, side by side with a C++ program that prints a
# version string and links only the C++ library (target: tolp info within 2x of it), with the
# shared libraries each process loads; the two compared take turns. Usage:
# bench/startup_bench.sh [BUILD] [RUNS]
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
round() { "$timer" "$((runs / 5))" "$@" | cut -d' ' -f1; }
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
measure() {
  # Five rounds; the median of the round medians.
  local medians=() _
  for _ in 1 2 3 4 5; do medians+=("$(round "$@")"); done
  median "${medians[@]}"
}

# The yardstick and `tolp info` take turns, round by round, so that a change in the machine's
# load during the run weighs on both alike.
base_rounds=() info_rounds=()
for _ in 1 2 3 4 5; do
  base_rounds+=("$(round "$build/bench/startup_version")")
  info_rounds+=("$(round "$build/tolp" info "$demo")")
done
base=$(median "${base_rounds[@]}")
info=$(median "${info_rounds[@]}")

printf '%-40s %10s %10s\n' "program" "median µs" "libraries"
printf '%-40s %10s %10s\n' "startup_version (C++ library only)" "$base" \
  "$(libraries "$build/bench/startup_version")"
for args in "info $demo" "info $demo --json" "--help" "render $demo -o /tmp/startup_bench.wav --seconds 1 --quiet"; do
  if [[ $args == "info $demo" ]]; then
    t=$info
  else
    # shellcheck disable=SC2086
    t=$(measure "$build/tolp" $args)
  fi
  # shellcheck disable=SC2086
  printf '%-40s %10s %10s\n' "tolp ${args//$build\//}" "$t" "$(libraries "$build/tolp" $args)"
done
rm -f /tmp/startup_bench.wav
ratio=$(awk -v a="$info" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 2.0 ? "met" : "NOT met") }')
echo "tolp info / startup_version = ${ratio}x (target 2x: $verdict)"
