# Sourced by the install and package tests: a private Xvfb display and waiting for the player's
# frame on it. Needs $work (a scratch folder) and the array pids (ended by the caller's trap).

# Starts Xvfb on a free display; sets display and x_env (a clean environment for the player).
# Returns 1 when Xvfb, xdotool or import is missing.
start_display() {
  local program
  for program in Xvfb xdotool import; do
    command -v "$program" >/dev/null || { echo "   ($program is not installed)"; return 1; }
  done
  Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  display=":$(head -1 "$work/display")"
  [[ $display != ":" ]] || fail "Xvfb did not start"
  x_env=(env -i PATH=/usr/bin:/bin DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$work"
         XDG_RUNTIME_DIR="$work" SDL_AUDIODRIVER=dummy)
}

# Waits up to 10 s for the frame "Tolp Version 1.00.03"; sets window.
wait_window() {
  for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --name 'Tolp Version 1.00.03' 2>/dev/null | head -1)
    [[ -n $window ]] && return 0
    sleep 0.1
  done
  return 1
}

# Plays FILE with the program given (tolp), checks that the frame shows something within 15 s
# and that the player still runs, and ends it. Leaves the screenshot in shot.png.
check_player() {
  local tolp=$1 file=$2
  "${x_env[@]}" "$tolp" play "$file" >"$work/play.log" 2>&1 &
  local player=$!
  pids+=($player)
  wait_window || fail "tolp play shows no window: $(cat "$work/play.log")"
  # The demo draws on the black window within its first seconds (looked at for up to 15 s, so
  # that a loaded machine's slow start does not count as nothing shown).
  local mean=0 _
  for _ in $(seq 30); do
    sleep 0.5
    DISPLAY=$display import -window root "$work/shot.png"
    mean=$(convert "$work/shot.png" -crop 640x400+0+0 -format '%[fx:mean]' info:)
    awk -v m="$mean" 'BEGIN { exit !(m > 0.01) }' && break
  done
  awk -v m="$mean" 'BEGIN { exit !(m > 0.01) }' || fail "the played demo shows nothing (mean $mean)"
  kill -0 "$player" 2>/dev/null || fail "tolp play ended: $(cat "$work/play.log")"
  kill "$player"
  wait "$player" 2>/dev/null || true
}
