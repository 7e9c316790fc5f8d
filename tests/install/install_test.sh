#!/usr/bin/env bash
# The installed tree: `cmake --install` into a temporary prefix (with a blank in its name), then
# the installed programs run from there and from a moved copy: tolp info, render (a picture and a
# video, through the private modules), the file type through shared-mime-info, the manual pages,
# the completions, and tolp2 and tolp play under Xvfb. The current directory holds nothing of Tolp.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

prefix="$work/an prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install"
cd "$work"
cp "$build/demo.tlp" "$work/demo.tlp"

step "layout"
for f in bin/tolp bin/tolp2 lib/tolp/libTOLP.so lib/tolp/libtolp_video.so \
    lib/tolp/libtolp_player.so share/applications/tolp.desktop share/mime/packages/tolp.xml \
    share/thumbnailers/tolp.thumbnailer share/icons/hicolor/scalable/apps/tolp.svg \
    share/icons/hicolor/48x48/apps/tolp.png share/man/man1/tolp.1.gz share/man/man1/tolp2.1.gz \
    share/bash-completion/completions/tolp share/zsh/vendor-completions/_tolp \
    share/doc/tolp/copyright share/doc/tolp/changelog.gz share/tolp/magic/tolp \
    share/tolp/droid/tolp-signature.xml; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done
step "the file command names a presentation with the installed fragment"
[[ "$(file -b -m "$prefix/share/tolp/magic/tolp:/usr/share/misc/magic" "$work/demo.tlp")" == \
  "Tolp presentation" ]] || fail "file -m share/tolp/magic/tolp does not name the demo"
for program in tolp tolp2; do
  readelf -d "$prefix/bin/$program" | grep -q 'R.*PATH.*\[\$ORIGIN/../lib/tolp\]' ||
    fail "$program has no run path \$ORIGIN/../lib/tolp"
done
file_type=$(file -b "$prefix/share/icons/hicolor/48x48/apps/tolp.png")
[[ $file_type == "PNG image data, 48 x 48"* ]] || fail "48x48 icon: $file_type"

# The commands that do not play, from the installed tree and from a moved copy of it.
run_tool() {
  local root=$1
  "$root/bin/tolp" info demo.tlp >info.txt || fail "$root: tolp info"
  grep -q "chunk" info.txt || fail "$root: tolp info printed no chunk: $(head -3 info.txt)"
  rm -f frame.png clip.mp4
  "$root/bin/tolp" render demo.tlp -o frame.png --at 2 --quiet || fail "$root: render .png"
  [[ $(file -b frame.png) == "PNG image data"* ]] || fail "$root: frame.png is no PNG"
  "$root/bin/tolp" render demo.tlp -o clip.mp4 --seconds 1 --quiet ||
    fail "$root: render .mp4 (the video module in lib/tolp)"
  [[ -s clip.mp4 ]] || fail "$root: clip.mp4 is empty"
}
step "the manual page's pack example: the demo from its installed sources"
"$prefix/bin/tolp" pack "$prefix/share/doc/tolp/examples/demo" -o "$work/packed.tlp" >/dev/null ||
  fail "tolp pack share/doc/tolp/examples/demo"
cmp -s "$work/packed.tlp" "$work/demo.tlp" || fail "the demo packed from its installed sources differs"
step "tolp info and render from the prefix"
run_tool "$prefix"
step "tolp info and render from a moved copy of the tree"
cp -a "$prefix" "$work/moved"
run_tool "$work/moved"
rm -rf "$work/moved"

step "a lone copy of tolp finds no module, not even in the current directory"
mkdir "$work/lone"
cp "$prefix/bin/tolp" "$work/lone/tolp"
set +e
(cd "$build" && "$work/lone/tolp" render "$work/demo.tlp" -o "$work/lone.mp4" --seconds 1 --quiet) \
  2>"$work/lone.txt"
video_code=$?
(cd "$build" && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:2147483647 "$work/lone/tolp" play "$work/demo.tlp") 2>>"$work/lone.txt"
play_code=$?
set -e
grep -q "libtolp_video.so is not installed beside the program ($work/lone) or in $work/lib/tolp" \
  "$work/lone.txt" || fail "lone tolp, video: $(cat "$work/lone.txt")"
grep -q "libtolp_player.so is not installed" "$work/lone.txt" ||
  fail "lone tolp, play: $(cat "$work/lone.txt")"
[[ $video_code -ne 0 && $play_code -eq 3 ]] || fail "lone tolp exit codes $video_code, $play_code"

commands=$("$prefix/bin/tolp" --help | awk '/^Subcommands:/{on=1; next} on && /^  [^ ]/ {print $1}')
[[ -n $commands ]] || fail "no commands in tolp --help"

step "the C face and the Python package from the prefix"
[[ -f "$prefix/include/tolp/tolp.h" && -f "$prefix/lib/tolp/libtolp.so" ]] ||
  fail "the C face's header or library is not installed"
pc=$(ls "$prefix"/lib/*/pkgconfig/tolp.pc "$prefix"/lib/pkgconfig/tolp.pc 2>/dev/null | head -1 || true)
[[ -n $pc ]] || fail "no tolp.pc"
cat >face.c <<'C'
#include <tolp/tolp.h>
#include <stdio.h>
int main(int argc, char** argv) {
  tolp_playback* p = tolp_new();
  if (argc != 2 || tolp_open_path(p, argv[1], NULL, 0) != TOLP_OK) return 1;
  tolp_advance(p, 8000000, 0, NULL);
  tolp_take_frame(p, NULL);
  printf("%s %d\n", tolp_version(), tolp_frame_rgb(p)[0]);
  tolp_close(p);
  return 0;
}
C
# pkg-config writes a blank in a path as "\ ": read its words as the shell would.
eval "flags=($(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tolp))"
cc -std=c11 -o face face.c "${flags[@]}" ||
  fail "a C program does not build with pkg-config's flags for tolp"
./face demo.tlp >face.txt || fail "the C program linked with libtolp.so does not run"
python_path="$prefix/lib/python3/dist-packages"
version=$(env -u TOLP_LIBRARY -u TOLP_TOOL PYTHONPATH="$python_path" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c "import tolp; print(tolp.__version__)") || fail "import tolp"
[[ $version == "$(cut -d' ' -f1 face.txt)" ]] || fail "tolp.__version__ $version"
env -u TOLP_LIBRARY -u TOLP_TOOL PYTHONPATH="$python_path" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c "
import tolp, tolp._capi as c
assert c.lib._name == '$prefix/lib/tolp/libtolp.so', c.lib._name
assert tolp._capi.find_tool() == '$prefix/bin/tolp', tolp._capi.find_tool()
with tolp.open('demo.tlp') as p:
    assert p.frame(8).shape == (400, 640, 3)
" || fail "the installed Python package does not use the prefix's library and tool"

step "the thumbnail command"
grep -qx thumbnail <<<"$commands" || fail "no thumbnail command in tolp --help"
"$prefix/bin/tolp" thumbnail demo.tlp thumb.png --size 128 || fail "tolp thumbnail"
[[ $(file -b thumb.png) == "PNG image data, 128 x 80"* ]] || fail "thumb.png: $(file -b thumb.png)"

step "no Qt, SDL or ICU for the commands that do not play"
mkdir -p out
for args in "info demo.tlp" "info demo.tlp --json" "--help" "render demo.tlp -o a.wav --seconds 1 --quiet" \
    "render demo.tlp -o b.png --at 1 --quiet" "extract demo.tlp out" "play --help" \
    "thumbnail demo.tlp t.png"; do
  # shellcheck disable=SC2086
  LD_DEBUG=files "$prefix/bin/tolp" $args >/dev/null 2>"$work/ld.txt" || fail "tolp $args"
  if grep -E 'file=[^ ]*(libQt6|libSDL2|libicu)' "$work/ld.txt" | head -3 | grep .; then
    fail "tolp $args loads Qt, SDL or ICU"
  fi
done

step "the file type, by name and by content"
mkdir -p "$work/xdg"
cp -r "$prefix/share/mime" "$work/xdg/mime"
update-mime-database "$work/xdg/mime" >/dev/null 2>&1 || fail "update-mime-database"
cp demo.tlp no-extension
echo "not a presentation" >wrong.bin
for f in demo.tlp no-extension; do
  type=$(XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/share gio info -a standard::content-type "$f" |
         sed -n 's/.*standard::content-type: //p')
  [[ $type == application/x-tolp-presentation ]] || fail "$f: content type '$type'"
done
type=$(XDG_DATA_HOME="$work/xdg" XDG_DATA_DIRS=/usr/share gio info -a standard::content-type wrong.bin |
       sed -n 's/.*standard::content-type: //p')
[[ $type != application/x-tolp-presentation ]] || fail "a text file taken for a presentation"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/tolp.desktop" || fail "desktop entry"
fi

step "manual pages and completions name every command of tolp --help"
[[ $(MANPATH="$prefix/share/man" man -w tolp) == "$prefix/share/man/man1/tolp.1.gz" ]] ||
  fail "man -w tolp"
page=$(MANPATH="$prefix/share/man" MANWIDTH=100 man tolp 2>/dev/null | col -b)
page2=$(MANPATH="$prefix/share/man" man tolp2 2>/dev/null | col -b)
grep -q "Tolp Version 1.00.03" <<<"$page2" || fail "tolp2(1)"
completion=$(bash -c '
  source "$1"
  COMP_LINE="tolp "; COMP_POINT=5; COMP_WORDS=(tolp ""); COMP_CWORD=1
  _tolp; echo "${COMPREPLY[*]}"
  COMP_LINE="tolp render demo.tlp --key 5:sp"; COMP_POINT=${#COMP_LINE}
  COMP_WORDS=(tolp render demo.tlp --key 5 : sp); COMP_CWORD=6
  _tolp; echo "${COMPREPLY[*]}"
  complete -p tolp' _ "$prefix/share/bash-completion/completions/tolp")
for c in $commands; do
  grep -q "^   $c\$" <<<"$page" || fail "tolp(1) has no section for $c"
  grep -q "\b$c\b" <<<"$(head -1 <<<"$completion")" || fail "bash completes no $c"
  grep -q "^ *'$c:" "$prefix/share/zsh/vendor-completions/_tolp" || fail "zsh completes no $c"
done
[[ $(sed -n 2p <<<"$completion") == space ]] || fail "bash --key completion: $completion"
grep -q "complete -F _tolp tolp" <<<"$completion" || fail "bash completion not registered"
if command -v zsh >/dev/null; then
  zsh -n "$prefix/share/zsh/vendor-completions/_tolp" || fail "zsh completion syntax"
  registered=$(zsh -fc 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$2/zcomp"; print -r -- $_comps[tolp]' \
               _ "$prefix/share/zsh/vendor-completions" "$work")
  [[ $registered == _tolp ]] || fail "zsh completion not registered: $registered"
fi

step "tolp2 and tolp play under Xvfb"
# shellcheck source=tests/install/x_display.sh
source "$here/x_display.sh"
start_display || exit 0
"${x_env[@]}" "$prefix/bin/tolp2" -a1 >"$work/tolp2.log" 2>&1 &
host=$!
pids+=($host)
wait_window || fail "tolp2 shows no window: $(cat "$work/tolp2.log")"
kill "$host"
wait "$host" 2>/dev/null || true
# tolp play without a file (the desktop entry's Exec when opened from a menu): the waiting frame.
"${x_env[@]}" "$prefix/bin/tolp" play >"$work/empty-play.log" 2>&1 &
host=$!
pids+=($host)
wait_window || fail "tolp play without a file shows no window: $(cat "$work/empty-play.log")"
kill "$host"
wait "$host" 2>/dev/null || true
check_player "$prefix/bin/tolp" demo.tlp
cp "$work/shot.png" "$build/install-play.png" 2>/dev/null || true
echo "install test passed"
