#!/usr/bin/env bash
# The wheel of `make python`: built, installed into a new virtual environment without the
# network, imported from a folder that holds nothing of Tolp, with the library it bundles.
# Usage: wheel_test.sh BUILD_DIR PYTHON
set -euo pipefail
build=$(cd "$1" && pwd)
python=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$python" -c "import build, wheel, setuptools" 2>/dev/null ||
  { echo "python3-build, python3-wheel or python3-setuptools is not installed"; exit 77; }
cmake --build "$build" --target python_wheel >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the wheel does not build"; }
wheel=$(ls "$build"/python/dist/tolp-*.whl)
[[ $(basename "$wheel") == tolp-*-py3-none-linux_*.whl ]] || fail "wheel name $(basename "$wheel")"
# (Python's zipfile, not unzip piped into grep -q: under pipefail the early exit of grep fails
# the pipe at random.)
"$python" -c 'import sys, zipfile; sys.exit("tolp/libtolp.so" not in zipfile.ZipFile(sys.argv[1]).namelist())' \
  "$wheel" || fail "the wheel does not bundle libtolp.so"

# numpy comes from Debian: the environment sees the system's packages, not this tree's.
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --quiet "$wheel" ||
  fail "pip install of the wheel"
cd "$work"
version=$(env -u TOLP_LIBRARY -u PYTHONPATH "$work/venv/bin/python" -c \
  "import tolp; print(tolp.__version__)")
[[ -n $version ]] || fail "no version"
where=$(env -u TOLP_LIBRARY -u PYTHONPATH "$work/venv/bin/python" -c \
  "import tolp, tolp._capi as c; print(c.lib._name)")
[[ $where == "$work/venv/"*"/tolp/libtolp.so" ]] || fail "the library loaded is $where"
env -u TOLP_LIBRARY -u PYTHONPATH "$work/venv/bin/python" -c "
import tolp
with tolp.open('$build/demo.tlp') as p:
    assert p.frame(8).shape == (400, 640, 3)
" || fail "the installed wheel does not play the demo"
echo "wheel $version: installed and imported"
