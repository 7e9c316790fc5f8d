"""The C face (libtolp.so) through ctypes: where the library is found, and its functions.

The library is looked up at absolute places only, never in the current directory or through
the loader's search path:

1. the file named by the environment variable ``TOLP_LIBRARY`` (an absolute path; the test
   suite points it into a build tree);
2. ``libtolp.so`` inside this package (a wheel bundles it there);
3. ``lib/tolp/libtolp.so`` of the installed tree this package belongs to (the package sits in
   ``lib/python3/dist-packages/tolp`` of the same prefix).
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Optional

_HERE = Path(__file__).resolve().parent

OK = 0
ERROR_ARGUMENT = 1
ERROR_IO = 2
ERROR_LOAD = 3
ERROR_NOT_LOADED = 4
ERROR_KEY = 5
ERROR_STATE = 6
ERROR_NOT_SUPPORTED = 7
ERROR_MEMORY = 8

FEATURE_SAVE_STATE = 1
FEATURE_INDEPENDENT = 2

WIDTH = 640
HEIGHT = 400
PALETTE_SIZE = 16
RATE_HZ = 44100


class LibraryNotFound(ImportError):
    """libtolp.so is in none of the places this package looks."""


def library_candidates() -> list[Path]:
    """The places the library is looked for, in order."""
    places = []
    named = os.environ.get("TOLP_LIBRARY")
    if named:
        path = Path(named)
        if not path.is_absolute():
            raise LibraryNotFound(f"TOLP_LIBRARY must be an absolute path, not {named!r}")
        places.append(path)
    places.append(_HERE / "libtolp.so")
    places.append(_HERE.parent.parent.parent / "tolp" / "libtolp.so")
    return places


def tool_candidates() -> list[Path]:
    """The places the command-line tool is looked for, in order: ``TOLP_TOOL`` (absolute),
    the installed tree's ``bin/tolp``, then the absolute folders of ``PATH``."""
    places = []
    named = os.environ.get("TOLP_TOOL")
    if named:
        path = Path(named)
        if not path.is_absolute():
            raise FileNotFoundError(f"TOLP_TOOL must be an absolute path, not {named!r}")
        places.append(path)
    places.append(_HERE.parent.parent.parent.parent / "bin" / "tolp")
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        if folder and os.path.isabs(folder):
            places.append(Path(folder) / "tolp")
    return places


def find_tool() -> str:
    """The path of the ``tolp`` program that ``render``, ``trace`` and ``convert`` run."""
    for place in tool_candidates():
        if place.is_file() and os.access(place, os.X_OK):
            return str(place)
    raise FileNotFoundError("the tolp program is not installed (set TOLP_TOOL to its path)")


def _load() -> ctypes.CDLL:
    tried = []
    for place in library_candidates():
        if place.is_file():
            return ctypes.CDLL(str(place))
        tried.append(str(place))
    raise LibraryNotFound("libtolp.so is not installed; looked at " + ", ".join(tried))


lib = _load()

_P = ctypes.c_void_p
_u8p = ctypes.POINTER(ctypes.c_uint8)
_strings = ctypes.POINTER(ctypes.c_char_p)


def _declare(name: str, restype, *argtypes) -> None:
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_declare("tolp_version", ctypes.c_char_p)
_declare("tolp_features", ctypes.c_uint)
_declare("tolp_new", _P)
_declare("tolp_close", None, _P)
_declare("tolp_open_bytes", ctypes.c_int, _P, ctypes.c_char_p, ctypes.c_size_t, _strings,
         ctypes.c_size_t)
_declare("tolp_open_path", ctypes.c_int, _P, ctypes.c_char_p, _strings, ctypes.c_size_t)
_declare("tolp_restart", ctypes.c_int, _P)
_declare("tolp_set_pictures", ctypes.c_int, _P, ctypes.c_int)
_declare("tolp_loaded", ctypes.c_int, _P)
_declare("tolp_info_json", ctypes.c_char_p, _P)
_declare("tolp_check_json", ctypes.c_char_p, _P)
_declare("tolp_sha256", ctypes.c_char_p, _P)
_declare("tolp_advance", ctypes.c_int, _P, ctypes.c_int64, ctypes.c_uint64,
         ctypes.POINTER(ctypes.c_uint64))
_declare("tolp_run_clock_to", ctypes.c_int, _P, ctypes.c_int64)
_declare("tolp_now_us", ctypes.c_int64, _P)
_declare("tolp_halt_us", ctypes.c_int64, _P)
_declare("tolp_ran_off_us", ctypes.c_int64, _P)
_declare("tolp_ended", ctypes.c_int, _P)
_declare("tolp_samples_mixed", ctypes.c_int64, _P)
_declare("tolp_next_change_us", ctypes.c_int64, _P)
_declare("tolp_sounding", ctypes.c_int, _P)
_declare("tolp_take_frame", ctypes.c_int, _P, ctypes.POINTER(ctypes.c_int))
_declare("tolp_frame_indices", _P, _P)
_declare("tolp_frame_palette", _P, _P)
_declare("tolp_frame_rgb", _P, _P)
_declare("tolp_frame_rgba", _P, _P)
_declare("tolp_copy_frame_rgb", ctypes.c_int, _P, _P, ctypes.c_size_t)
_declare("tolp_take_audio", ctypes.c_int, _P, ctypes.POINTER(ctypes.c_size_t))
_declare("tolp_audio", _P, _P)
_declare("tolp_schedule_key", ctypes.c_int, _P, ctypes.c_char_p)
_declare("tolp_key_code", ctypes.c_int, ctypes.c_char_p)
_declare("tolp_key", ctypes.c_int, _P, ctypes.c_int, ctypes.c_int)
_declare("tolp_set_paused", ctypes.c_int, _P, ctypes.c_int)
_declare("tolp_paused", ctypes.c_int, _P)
_declare("tolp_save_state", ctypes.c_int, _P, ctypes.POINTER(_u8p),
         ctypes.POINTER(ctypes.c_size_t))
_declare("tolp_restore_state", ctypes.c_int, _P, ctypes.c_char_p, ctypes.c_size_t)
_declare("tolp_set_name", ctypes.c_int, _P, ctypes.c_char_p)
_declare("tolp_session_json", ctypes.c_char_p, _P, _strings, ctypes.c_size_t)
_declare("tolp_load_session", ctypes.c_int, _P, ctypes.c_char_p, ctypes.c_size_t,
         ctypes.POINTER(ctypes.c_int64))
_declare("tolp_state_file", ctypes.c_int, _P, ctypes.POINTER(_u8p),
         ctypes.POINTER(ctypes.c_size_t))
_declare("tolp_load_state_file", ctypes.c_int, _P, ctypes.c_char_p, ctypes.c_size_t)
_declare("tolp_last_error", ctypes.c_char_p, _P)
_declare("tolp_last_error_offset", ctypes.c_int64, _P)
_declare("tolp_error_log", ctypes.c_char_p, _P)
_declare("tolp_beeps", ctypes.c_int, _P)

VERSION: str = lib.tolp_version().decode()
FEATURES: int = lib.tolp_features()


def string_array(items: list[bytes]) -> tuple[Optional[ctypes.Array], int]:
    """A C array of the given byte strings (kept alive by the caller), and its length."""
    if not items:
        return None, 0
    array = (ctypes.c_char_p * len(items))(*items)
    return array, len(items)
