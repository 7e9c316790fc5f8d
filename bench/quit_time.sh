#!/usr/bin/env bash
# Measures how long the player takes to quit on Ctrl+Q under Xvfb: from the key press (sent
# with xdotool while the demo plays its sounds) to the end of the `tolp play` process, which
# closes the sound device on its way out. Prints each run and the median; exits 1 when the
# median is 200 ms or more.
#   bench/quit_time.sh [BUILD] [RUNS]
# QUIT_AFTER_SECONDS (default 3) is when the key comes; QUIT_PAUSED=1 pauses the player first.
# The sound goes to SDL's disk driver (a real device's close, without a sound card) unless
# SDL_AUDIODRIVER says otherwise.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
for p in Xvfb xdotool; do
  command -v "$p" >/dev/null || { echo "quit_time: $p is not installed, skipped"; exit 0; }
done
work=$(mktemp -d)
cleanup() {
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&3 || { echo "quit_time: Xvfb did not start"; exit 0; }
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb HOME="$work" XDG_RUNTIME_DIR="$work"
export XDG_CONFIG_HOME="$work/config"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk} SDL_DISKAUDIOFILE="$work/sound.raw"
demo=$build/demo.tlp
[ -f "$demo" ] || { echo "quit_time: $demo is missing (build first)"; exit 1; }

now_ms() { date +%s%3N; }
times=()
for run in $(seq "$runs"); do
  "$build/tolp" play "$demo" >"$work/play.log" 2>&1 &
  player=$!
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name 'Tolp Version 1.00.03' 2>/dev/null | head -1) &&
      [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "quit_time: no window"; cat "$work/play.log"; exit 1; }
  sleep "${QUIT_AFTER_SECONDS:-3}"  # the title fades in, the hum plays
  xdotool windowfocus --sync "$window"
  if [ -n "${QUIT_PAUSED:-}" ]; then xdotool key ctrl+p; sleep 1; fi  # quit while paused
  start=$(now_ms)
  xdotool key ctrl+q
  wait "$player" || true
  end=$(now_ms)
  player=
  times+=($((end - start)))
  echo "run $run: $((end - start)) ms"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "quit_time: median $median ms from Ctrl+Q to the end of the process ($runs runs)"
[ "$median" -lt 200 ]
