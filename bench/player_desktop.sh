#!/usr/bin/env bash
# Measures the desktop player under Xvfb with the demo: the CPU of the player process with no
# file loaded, while it plays, while paused and after the presentation's end (each over a window
# of seconds), and the time from choosing a file in the open dialog (Return in its name field)
# to the dialog's disappearing. Also leaves screenshots of the four scaling modes at 1280x1024 and of the
# paused mark in OUT.
#   bench/player_desktop.sh [BUILD] [OUT]
# The sound goes to SDL's dummy driver unless SDL_AUDIODRIVER says otherwise.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/player-shots}
window_s=${PLAYER_MEASURE_SECONDS:-10}
for p in Xvfb xdotool import; do
  command -v "$p" >/dev/null || { echo "player_desktop: $p is not installed, skipped"; exit 0; }
done
mkdir -p "$out"
work=$(mktemp -d)
cleanup() {
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&3 || { echo "player_desktop: Xvfb did not start"; exit 0; }
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb HOME="$work" XDG_RUNTIME_DIR="$work"
export XDG_CONFIG_HOME="$work/config" XDG_PICTURES_DIR="$work/pictures"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
cd "$work"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
# CPU of the player over the measuring window, in per cent of one core.
cpu() {
  local a b
  a=$(ticks "$player")
  sleep "$window_s"
  b=$(ticks "$player")
  awk -v d=$((b - a)) -v hz="$hz" -v s="$window_s" 'BEGIN { printf "%.2f", 100 * d / hz / s }'
}
now_ms() { date +%s%3N; }

find_window() {
  w=
  for _ in $(seq 50); do
    w=$(xdotool search --name 'Tolp Version 1.00.03' 2>/dev/null | head -1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  [ -n "$w" ] || { echo "player_desktop: no player window"; exit 1; }
}

# The player with no file loaded: the baseline (where the sound stream opens with the window,
# it is open here).
"$build/tolp" play >/dev/null 2>&1 &
player=$!
find_window
sleep 2
echo "no file:     $(cpu) % of a core"
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true
sleep 0.5

"$build/tolp" play "$build/demo.tlp" >/dev/null 2>&1 &
player=$!
find_window
sleep 2
xdotool mousemove --sync 320 150 click 1
sleep 2.5  # the control bar hides

# The four scaling modes in full screen, while the sun crosses the sky.
xdotool key F11
sleep 1
for mode in 1 2 3 4; do
  xdotool key "ctrl+$mode"
  sleep 0.4
  import -window root "$out/scaling-$mode-1280x1024.png"
done
xdotool key ctrl+1 Escape
sleep 1

echo "playing:     $(cpu) % of a core"
xdotool key Pause
sleep 0.5
import -window root "$out/paused.png"
echo "paused:      $(cpu) % of a core"
xdotool key Pause

# To the end: Space answers the key wait; the demo then fades out and stops.
for _ in $(seq 40); do
  xdotool key space
  sleep 1
done
echo "after the end: $(cpu) % of a core"

# The open dialog: Ctrl+O, the file's name, Return; then until the dialog window is gone.
before=$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)
xdotool key ctrl+o
for _ in $(seq 50); do
  [ "$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)" -gt "$before" ] && break
  sleep 0.1
done
sleep 1
xdotool type --delay 5 "$build/demo.tlp"
sleep 0.3
start=$(now_ms)
xdotool key Return
while [ "$(xdotool search --onlyvisible --name . 2>/dev/null | wc -l)" -gt "$before" ]; do :; done
end=$(now_ms)
echo "dialog gone: $((end - start)) ms after Return"
echo "screenshots: $out"
