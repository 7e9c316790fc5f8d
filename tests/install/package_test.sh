#!/usr/bin/env bash
# The Debian package, in three steps that ctest runs in order:
#   build     cpack writes BUILD/package-test/tolp_<version>_<arch>.deb
#   contents  its control fields and file list (dpkg-deb -I/-c), stripped binaries, and lintian
#   apt       as root with CI=true only (else skipped, exit 77): apt installs it, the file type,
#             the manual page, bash completion, the thumbnailer entry and the player under Xvfb
#             work from /usr, and removing it leaves no file behind
# Usage: package_test.sh STEP BUILD_DIR
set -euo pipefail

step_name=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out="$build/package-test"
work=$(mktemp -d)
pids=()
installed_here=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A failed apt step does not leave its package on the machine.
  if (( installed_here )); then apt-get purge -y -q tolp >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

arch=$(dpkg --print-architecture)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$out/tolp_${version}_${arch}.deb"

case $step_name in
build)
  rm -rf "$out"
  cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  [[ -f $deb ]] || fail "no $deb: $(ls "$out")"
  echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
  ;;

contents)
  [[ -f $deb ]] || fail "no $deb (the build step failed)"
  step "control fields"
  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == tolp ]] || fail "Package: $(field Package)"
  [[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
  [[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
  [[ -n $(field Maintainer) && -n $(field Description) && $(field Section) == video ]] ||
    fail "Maintainer, Description or Section missing"
  depends=$(field Depends)
  for d in qt6-qpa-plugins libqt6widgets6 libsdl2-2.0-0 libavcodec libsndfile1 libnettle8 libpng16-16 \
      libstdc++6; do
    grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
  done
  # No maintainer scripts: nothing in the package is for ldconfig.
  dpkg-deb -I "$deb" >"$work/info.txt"
  if grep -Eq '^ +[0-9]+ bytes, +[0-9]+ lines +\* +(postinst|postrm|preinst|prerm)' "$work/info.txt"; then
    cat "$work/info.txt"
    fail "the package has maintainer scripts"
  fi
  step "file list"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files.txt"
  for f in /usr/bin/tolp /usr/bin/tolp2 /usr/lib/tolp/libTOLP.so /usr/lib/tolp/libtolp_video.so \
      /usr/lib/tolp/libtolp_player.so /usr/share/applications/tolp.desktop \
      /usr/share/mime/packages/tolp.xml /usr/share/thumbnailers/tolp.thumbnailer \
      /usr/share/icons/hicolor/scalable/apps/tolp.svg /usr/share/icons/hicolor/256x256/apps/tolp.png \
      /usr/share/man/man1/tolp.1.gz /usr/share/man/man1/tolp2.1.gz \
      /usr/share/bash-completion/completions/tolp /usr/share/zsh/vendor-completions/_tolp \
      /usr/share/doc/tolp/copyright /usr/share/doc/tolp/changelog.gz /usr/lib/tolp/libtolp.so \
      /usr/include/tolp/tolp.h /usr/lib/python3/dist-packages/tolp/__init__.py \
      /usr/lib/python3/dist-packages/tolp/collections/__main__.py \
      /usr/share/doc/tolp/examples/demo/presentation.json; do
    grep -qx "$f" "$work/files.txt" || fail "$f is not in the package"
  done
  grep -Eqx '/usr/lib/([^/]+/)?pkgconfig/tolp.pc' "$work/files.txt" || fail "no tolp.pc"
  if grep -Ev '^/usr/(bin|lib/tolp|lib/python3/dist-packages/tolp|include/tolp|share)/' \
      "$work/files.txt" | grep -Ev '^/usr/lib/([^/]+/)?pkgconfig/tolp.pc$'; then
    fail "files outside /usr/bin, /usr/lib/tolp, /usr/share and the C face's and Python's places"
  fi
  step "stripped binaries"
  mkdir "$work/tree"
  dpkg-deb -x "$deb" "$work/tree"
  for f in usr/bin/tolp usr/bin/tolp2 usr/lib/tolp/libTOLP.so usr/lib/tolp/libtolp_video.so \
      usr/lib/tolp/libtolp_player.so usr/lib/tolp/libtolp.so; do
    file -b "$work/tree/$f" | grep -q ', stripped' || fail "$f is not stripped"
    if readelf -S "$work/tree/$f" | grep -q '\.comment'; then fail "$f keeps .comment"; fi
  done
  step "lintian"
  if ! command -v lintian >/dev/null; then
    echo "   (lintian is not installed)"
    exit 77
  fi
  # Errors and warnings fail; what remains is listed (informational tags).
  lintian --info --display-info --fail-on error,warning "$deb" | tee "$work/lintian.txt" ||
    fail "lintian reports errors or warnings"
  ;;

apt)
  if [[ $(id -u) -ne 0 || ${CI:-} != true ]]; then
    echo "apt install runs only as root with CI=true: skipped"
    exit 77
  fi
  [[ -f $deb ]] || fail "no $deb (the build step failed)"
  if dpkg-query -W -f='${Status}' tolp 2>/dev/null | grep -q "install ok installed"; then
    echo "a tolp package is installed already: left alone, skipped"
    exit 77
  fi
  export DEBIAN_FRONTEND=noninteractive
  step "apt install"
  cp "$deb" "$work/"
  if ! apt-get install -y -q --no-install-recommends "$work/$(basename "$deb")" >"$work/apt.log" 2>&1; then
    apt-get update -q >/dev/null 2>&1 || true
    apt-get install -y -q --no-install-recommends "$work/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log"; fail "apt-get install"; }
  fi
  installed_here=1
  installed_files=$(dpkg -L tolp)
  cd "$work"
  cp "$build/demo.tlp" demo.tlp
  cp demo.tlp no-extension

  step "the installed programs"
  [[ $(command -v tolp) == /usr/bin/tolp ]] || fail "tolp is not /usr/bin/tolp"
  tolp info demo.tlp >/dev/null || fail "tolp info"
  tolp render demo.tlp -o clip.webm --seconds 1 --quiet || fail "tolp render .webm"
  # Without byte code written beside the package (apt purge must leave nothing behind).
  [[ $(/usr/bin/python3 -B -c "import tolp; print(tolp.__version__)") == [0-9]* ]] ||
    fail "python3 -c 'import tolp' after apt install"
  /usr/bin/python3 -B -c "import tolp; tolp.open('demo.tlp').frame(8)" ||
    fail "the Python package does not play the demo"

  step "file type"
  for f in demo.tlp no-extension; do
    type=$(gio info -a standard::content-type "$f" | sed -n 's/.*standard::content-type: //p')
    [[ $type == application/x-tolp-presentation ]] || fail "gio info $f: '$type'"
  done
  # xdg-mime asks gio too when it knows the desktop (outside one it asks file(1) instead).
  if command -v xdg-mime >/dev/null; then
    type=$(XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype no-extension)
    [[ $type == application/x-tolp-presentation* ]] || fail "xdg-mime query filetype: $type"
  fi

  step "thumbnailer entry"
  exec_line=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/tolp.thumbnailer)
  [[ $exec_line == "tolp thumbnail %i %o --size %s" ]] || fail "thumbnailer Exec: $exec_line"
  command=${exec_line//%i/demo.tlp}
  command=${command//%o/thumb.png}
  command=${command//%s/128}
  # shellcheck disable=SC2086
  $command || fail "$command"
  [[ $(file -b thumb.png) == "PNG image data"* ]] || fail "the thumbnail is no PNG"

  step "manual page and completion"
  [[ $(man -w tolp) == /usr/share/man/man1/tolp.1.gz ]] || fail "man -w tolp: $(man -w tolp)"
  [[ $(man -w tolp2) == /usr/share/man/man1/tolp2.1.gz ]] || fail "man -w tolp2"
  registered=$(bash -c 'source /usr/share/bash-completion/bash_completion
                        _completion_loader tolp; complete -p tolp' 2>&1) || true
  [[ $registered == "complete -F _tolp tolp" ]] || fail "bash completion: $registered"

  step "the installed player under Xvfb"
  # shellcheck source=tests/install/x_display.sh
  source "$here/x_display.sh"
  if start_display; then
    check_player /usr/bin/tolp demo.tlp
  fi

  step "apt remove leaves no file behind"
  apt-get purge -y -q tolp >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
  left=()
  while IFS= read -r path; do
    [[ -f $path || -L $path ]] && left+=("$path")
    case $path in /usr/lib/tolp | /usr/share/doc/tolp) [[ -e $path ]] && left+=("$path") ;; esac
  done <<<"$installed_files"
  installed_here=0
  [[ ${#left[@]} -eq 0 ]] || fail "left behind: ${left[*]}"
  type=$(gio info -a standard::content-type demo.tlp | sed -n 's/.*standard::content-type: //p')
  [[ $type != application/x-tolp-presentation ]] || fail "the file type outlives the package"
  ;;

*)
  fail "unknown step $step_name"
  ;;
esac
echo "package $step_name passed"
