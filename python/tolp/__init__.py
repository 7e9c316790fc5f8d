"""Tolp presentations (.tlp files) from Python.

A presentation runs on a virtual clock exactly as ``tolp render`` runs it, so what this module
gives equals what the tool writes::

    import tolp
    with tolp.open("demo.tlp") as p:
        p.info["header"]["time_scale"]       # what `tolp info --json` says
        picture = p.frame(8.0)               # numpy uint8 (400, 640, 3), as render --at 8
        sound = p.audio(0, 10)               # numpy int16, 44,100 Hz mono, as render's WAV
        for t, picture in p.frames(fps=25):  # every frame in one pass
            ...

Times are seconds of script time: 0 is the moment the first statement can run. Keys are
written as ``tolp render --key`` takes them: ``"T:KEY[:HOLD]"`` (``"3:space"``,
``"5.5:f1:0.5"``). Errors are exceptions: :class:`LoadError` for a file that cannot be read or
is not a presentation, :class:`StateError` for a saved state that does not fit, ``TypeError``
and ``ValueError`` for wrong arguments. :func:`render` runs the installed ``tolp render`` for
file outputs (video, GIF, frame folders). :mod:`tolp.collections` catalogues and converts
whole collections, on a Dask cluster when one is given.
"""

from __future__ import annotations

import builtins
import ctypes
import json
import math
import os
import re
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterator, Optional, Sequence, Union

import numpy as np

from . import _capi
from ._capi import HEIGHT, PALETTE_SIZE, RATE_HZ, WIDTH

__all__ = [
    "open",
    "render",
    "Presentation",
    "Finding",
    "TolpError",
    "LoadError",
    "StateError",
    "RunTimeout",
    "WIDTH",
    "HEIGHT",
    "PALETTE_SIZE",
    "RATE_HZ",
    "__version__",
]

__version__: str = _capi.VERSION

_MAX_SECONDS = 600.0  # the longest run the renderer makes
_AFTER_HALT_US = 1_000_000  # the renderer's end: a second after the halt
_STEP_BUDGET = 200_000  # statements per call into the library (Ctrl+C gets in between)
_MICROS = 1_000_000

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]


class TolpError(Exception):
    """What the engine refused; the base of this module's own exceptions."""


class LoadError(TolpError):
    """The file cannot be read, or is not a presentation.

    ``reason`` is the text ``tolp info`` prints for it ("REASON at offset N" for a damaged
    file) and ``offset`` the offset in the file it concerns (None when none)."""

    def __init__(self, reason: str, offset: Optional[int] = None):
        super().__init__(reason)
        self.reason = reason
        self.offset = offset


class RunTimeout(TolpError):
    """The script ran longer than ``max_time`` seconds of real time without reaching the time
    asked for (as ``tolp render --max-time``)."""


class StateError(TolpError):
    """A saved state that is damaged, of another file or another version, or save states
    that this build does not support."""


@dataclass(frozen=True)
class Finding:
    """One finding of ``tolp check``: where it is in the script and what it says. ``code`` is
    its kind, "error" or "warning"."""

    line: int
    column: int
    code: str
    message: str
    offset: int
    in_chunk_data: bool = False

    def __str__(self) -> str:
        return f"{self.line}:{self.column}: {self.code}: {self.message}"


# Until each playback holds all of its run, the library plays one presentation at a time in
# a process (tolp_features() tells); the module keeps count so that a second one is refused
# instead of disturbing the first.
_open_lock = threading.Lock()
_open_count = 0


def _check_status(handle: int, status: int, cls: type = TolpError) -> None:
    if status == _capi.OK:
        return
    text = _capi.lib.tolp_last_error(handle).decode("utf-8", "replace")
    if status == _capi.ERROR_ARGUMENT:
        raise ValueError(text)
    if status == _capi.ERROR_KEY:
        raise ValueError(text)
    if status in (_capi.ERROR_STATE, _capi.ERROR_NOT_SUPPORTED) and cls is StateError:
        raise StateError(text)
    if status == _capi.ERROR_MEMORY:
        raise MemoryError(text)
    raise cls(text)


def _seconds_to_us(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(value).__name__}")
    if not math.isfinite(value) or value < 0 or value > _MAX_SECONDS:
        raise ValueError(f"{name} must be from 0 to {_MAX_SECONDS:g} seconds, not {value!r}")
    return int(round(value * _MICROS))


def _key_list(keys: Optional[Sequence[str]]) -> tuple[str, ...]:
    if keys is None:
        return ()
    if isinstance(keys, (str, bytes)):
        keys = [keys]  # type: ignore[list-item]
    out = []
    for k in keys:
        if not isinstance(k, str):
            raise TypeError(f"a key press is a text T:KEY[:HOLD], not {type(k).__name__}")
        out.append(k)
    return tuple(out)


def _option_list(options: Optional[Sequence[str]]) -> list[bytes]:
    if options is None:
        return []
    if isinstance(options, (str, bytes)):
        raise TypeError("options must be a list of strings, not one string")
    out = []
    for o in options:
        if not isinstance(o, str):
            raise TypeError(f"a script option must be a string, not {type(o).__name__}")
        if "\0" in o:
            raise ValueError("a script option cannot hold a NUL character")
        out.append(o.encode())
    return out


class Presentation:
    """One presentation running on its own virtual clock (see :func:`open`).

    It steps forward only: asking for an earlier time (or for other keys) starts it again from
    the beginning, which is cheap. Use it as a context manager, or call :meth:`close`. A
    presentation may be used from any thread, one call at a time (calls are serialised)."""

    def __init__(self, source: Source, options: Optional[Sequence[str]] = None,
                 pictures: bool = True, max_time: Optional[float] = 300.0):
        global _open_count
        option_bytes = _option_list(options)
        if max_time is not None and (isinstance(max_time, bool) or
                                     not isinstance(max_time, (int, float)) or
                                     not max_time > 0):
            raise ValueError("max_time must be a number of seconds above 0, or None")
        self._max_time = max_time
        self._lock = threading.RLock()
        self._handle: Optional[int] = None
        self._path: Optional[str] = None
        self._bytes: Optional[bytes] = None
        self._options = [o.decode() for o in option_bytes]
        if isinstance(source, (bytes, bytearray, memoryview)):
            self._bytes = bytes(source)
        elif isinstance(source, (str, os.PathLike)):
            path = os.fspath(source)
            if not isinstance(path, str):
                raise TypeError("a path must be text")
            if "\0" in path:
                raise ValueError("a path cannot hold a NUL character")
            self._path = path
        else:
            raise TypeError(
                f"open() takes a path or bytes, not {type(source).__name__}")
        independent = bool(_capi.FEATURES & _capi.FEATURE_INDEPENDENT)
        with _open_lock:
            if not independent and _open_count > 0:
                raise TolpError(
                    "this build plays one presentation at a time in a process: close the "
                    "other one first")
            handle = _capi.lib.tolp_new()
            if not handle:
                raise MemoryError("no memory for a presentation")
            array, count = _capi.string_array(option_bytes)
            _capi.lib.tolp_set_pictures(handle, 1 if pictures else 0)
            if self._bytes is not None:
                status = _capi.lib.tolp_open_bytes(handle, self._bytes, len(self._bytes), array,
                                                   count)
            else:
                status = _capi.lib.tolp_open_path(handle, self._path.encode(), array, count)
            if status != _capi.OK:
                reason = _capi.lib.tolp_last_error(handle).decode("utf-8", "replace")
                offset = _capi.lib.tolp_last_error_offset(handle)
                _capi.lib.tolp_close(handle)
                if status == _capi.ERROR_MEMORY:
                    raise MemoryError(reason)
                if status == _capi.ERROR_ARGUMENT:
                    raise ValueError(reason)
                raise LoadError(reason, offset if offset >= 0 else None)
            _open_count += 1
            self._handle = handle
        self._keys: tuple[str, ...] = ()
        self._target_us = 0  # the furthest time the run has been asked for since its start
        self._track: list[np.ndarray] = []  # the sound taken since the start, in order
        self._track_base = 0  # the sample number of the track's first sample
        self._track_samples = 0  # the sample number after its last
        self._info: Optional[dict] = None
        self._palette = np.zeros((PALETTE_SIZE, 3), dtype=np.uint8)

    # ---- Life.

    def close(self) -> None:
        """Stops the run and frees it. Further calls raise ValueError."""
        global _open_count
        with self._lock:
            if self._handle is None:
                return
            with _open_lock:
                _capi.lib.tolp_close(self._handle)
                self._handle = None
                _open_count -= 1

    def __enter__(self) -> "Presentation":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        where = self._path if self._path is not None else f"{len(self._bytes or b'')} bytes"
        state = "closed" if self._handle is None else f"at {self.now:.2f} s"
        return f"<tolp.Presentation {where} {state}>"

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the presentation is closed")
        return self._handle

    # ---- What the file holds.

    @property
    def path(self) -> Optional[str]:
        """The path it was opened from (None for bytes)."""
        return self._path

    @property
    def info(self) -> dict:
        """What the file holds: the same dict as ``tolp info --json``."""
        with self._lock:
            if self._info is None:
                text = _capi.lib.tolp_info_json(self._live())
                self._info = json.loads(text.decode("utf-8"))
            return json.loads(json.dumps(self._info))

    def check(self) -> list[Finding]:
        """The findings of ``tolp check`` for the file's script, in file order."""
        with self._lock:
            text = _capi.lib.tolp_check_json(self._live())
            if text is None:
                _check_status(self._handle, _capi.ERROR_MEMORY)
            return [
                Finding(line=f["line"], column=f["column"], code=f["severity"],
                        message=f["message"], offset=f["offset"],
                        in_chunk_data=f["in_chunk_data"])
                for f in json.loads(text.decode("utf-8"))
            ]

    @property
    def sha256(self) -> str:
        """The SHA-256 of the file's bytes (64 lower-case hex digits)."""
        with self._lock:
            return _capi.lib.tolp_sha256(self._live()).decode()

    # ---- Where the run is.

    @property
    def now(self) -> float:
        """Script time of the run, in seconds."""
        with self._lock:
            return _capi.lib.tolp_now_us(self._live()) / _MICROS

    @property
    def halt_time(self) -> Optional[float]:
        """When the script ran its halt statement (None while it has not)."""
        with self._lock:
            us = _capi.lib.tolp_halt_us(self._live())
            return None if us < 0 else us / _MICROS

    @property
    def ran_off_time(self) -> Optional[float]:
        """When the script ran off the end of its file without a halt (None while it has
        not)."""
        with self._lock:
            us = _capi.lib.tolp_ran_off_us(self._live())
            return None if us < 0 else us / _MICROS

    @property
    def ended(self) -> bool:
        """True once no statement will run any more (halted, or run off the end)."""
        with self._lock:
            return bool(_capi.lib.tolp_ended(self._live()))

    @property
    def error_log(self) -> bytes:
        """What the script appended to its error log (Shift-JIS bytes)."""
        with self._lock:
            return _capi.lib.tolp_error_log(self._live())

    def _end_us(self) -> Optional[int]:
        """Where the renderer ends a run given no --seconds: a second after the halt, else where
        the script ran off its file (None while neither is known)."""
        h = self._handle
        halt = _capi.lib.tolp_halt_us(h)
        if halt >= 0:
            return min(int(_MAX_SECONDS * _MICROS), halt + _AFTER_HALT_US)
        ran_off = _capi.lib.tolp_ran_off_us(h)
        return ran_off if ran_off >= 0 else None

    def end(self, keys: Optional[Sequence[str]] = None) -> float:
        """Where ``tolp render`` ends this presentation given no --seconds (a second after
        the halt, else where it runs off its file, else 600 s), running it as far as needed."""
        with self._lock:
            self._session(_key_list(keys), 0)
            t = self._target_us
            while self._end_us() is None and t < _MAX_SECONDS * _MICROS:
                t = min(int(_MAX_SECONDS * _MICROS), t + _MICROS)
                self._advance(t)
            end = self._end_us()
            return (end if end is not None else _MAX_SECONDS * _MICROS) / _MICROS

    # ---- Stepping.

    def restart(self, keys: Optional[Sequence[str]] = None) -> None:
        """Starts the run again from the beginning with the given key presses."""
        with self._lock:
            self._restart(_key_list(keys))

    def _restart(self, keys: tuple[str, ...]) -> None:
        h = self._live()
        _check_status(h, _capi.lib.tolp_restart(h))
        for k in keys:
            _check_status(h, _capi.lib.tolp_schedule_key(h, k.encode()))
        self._keys = keys
        self._target_us = 0
        self._track = []
        self._track_base = 0
        self._track_samples = 0

    def _session(self, keys: tuple[str, ...], t_us: int) -> None:
        """Makes the run one with these keys that has not gone past `t_us`."""
        if keys != self._keys or t_us < self._target_us:
            self._restart(keys)

    def _advance(self, t_us: int) -> None:
        h = self._handle
        steps = ctypes.c_uint64(0)
        deadline = None if self._max_time is None else time.monotonic() + self._max_time
        while True:
            _check_status(h, _capi.lib.tolp_advance(h, t_us, _STEP_BUDGET, ctypes.byref(steps)))
            if steps.value < _STEP_BUDGET:
                break
            if deadline is not None and time.monotonic() > deadline:
                # Statements upon statements without the clock getting there: given up, as
                # render gives up at --max-time.
                self._target_us = max(self._target_us, t_us)
                raise RunTimeout(
                    f"the script ran {self._max_time:g} s of real time without reaching "
                    f"{t_us / _MICROS:.2f} s")
        self._target_us = max(self._target_us, t_us)
        self._take_audio()

    def _take_audio(self) -> None:
        h = self._handle
        count = ctypes.c_size_t(0)
        _check_status(h, _capi.lib.tolp_take_audio(h, ctypes.byref(count)))
        if count.value:
            pointer = _capi.lib.tolp_audio(h)
            samples = np.ctypeslib.as_array(
                ctypes.cast(pointer, ctypes.POINTER(ctypes.c_int16)), shape=(count.value,))
            self._track.append(samples.copy())
            self._track_samples += count.value

    def _take(self, what: str) -> np.ndarray:
        h = self._handle
        _check_status(h, _capi.lib.tolp_take_frame(h, None))
        palette = _capi.lib.tolp_frame_palette(h)
        self._palette = np.ctypeslib.as_array(
            ctypes.cast(palette, ctypes.POINTER(ctypes.c_uint8)),
            shape=(PALETTE_SIZE, 3)).copy()
        if what == "rgb":
            picture = np.empty((HEIGHT, WIDTH, 3), dtype=np.uint8)
            _check_status(h, _capi.lib.tolp_copy_frame_rgb(h, picture.ctypes.data, picture.nbytes))
            return picture
        pointer = _capi.lib.tolp_frame_indices(h)
        return np.ctypeslib.as_array(ctypes.cast(pointer, ctypes.POINTER(ctypes.c_uint8)),
                                     shape=(HEIGHT, WIDTH)).copy()

    def frame(self, t: float, keys: Optional[Sequence[str]] = None) -> np.ndarray:
        """The picture shown at `t` seconds, as ``tolp render --at t`` writes it (with the
        same ``--key`` presses): numpy uint8 of shape (400, 640, 3), red, green, blue."""
        t_us = _seconds_to_us(t, "t")
        with self._lock:
            self._live()
            self._session(_key_list(keys), t_us)
            self._advance(t_us)
            return self._take("rgb")

    def indices(self, t: float, keys: Optional[Sequence[str]] = None) -> np.ndarray:
        """The picture shown at `t` seconds as colour indices: uint8 (400, 640) into
        :attr:`palette`."""
        t_us = _seconds_to_us(t, "t")
        with self._lock:
            self._live()
            self._session(_key_list(keys), t_us)
            self._advance(t_us)
            return self._take("indices")

    @property
    def palette(self) -> np.ndarray:
        """The palette of the picture last taken: uint8 (16, 3), red, green, blue."""
        with self._lock:
            return self._palette.copy()

    def frames(self, fps: int = 25, start: float = 0, end: Optional[float] = None,
               keys: Optional[Sequence[str]] = None) -> Iterator[tuple[float, np.ndarray]]:
        """Every frame from `start` to `end` seconds at `fps` frames a second, in one pass, as
        ``tolp render`` samples them to a frame folder: (time in seconds, uint8 (400, 640, 3)).
        Without `end`, the frames end where the renderer ends (a second after the halt, else
        where the script runs off its file, else 600 s)."""
        if isinstance(fps, bool) or not isinstance(fps, int):
            raise TypeError("fps must be a whole number")
        if fps < 1 or fps > 240:
            raise ValueError("fps must be from 1 to 240")
        start_us = _seconds_to_us(start, "start")
        end_us = None if end is None else _seconds_to_us(end, "end")
        key_list = _key_list(keys)
        return self._frames(fps, start_us, end_us, key_list)

    def _frames(self, fps: int, start_us: int, end_us: Optional[int],
                keys: tuple[str, ...]) -> Iterator[tuple[float, np.ndarray]]:
        k = -(-start_us * fps // _MICROS)  # the first frame at or after start
        with self._lock:
            self._live()
            self._session(keys, k * _MICROS // fps)
        while True:
            t_us = k * _MICROS // fps
            with self._lock:
                self._live()
                if self._keys != keys or t_us < self._target_us:
                    raise RuntimeError("the presentation was used elsewhere meanwhile")
                self._advance(t_us)
                limit = end_us if end_us is not None else self._end_us()
                if limit is None:
                    limit = int(_MAX_SECONDS * _MICROS)
                if t_us >= limit or t_us >= _MAX_SECONDS * _MICROS:
                    return
                picture = self._take("rgb")
            yield t_us / _MICROS, picture
            k += 1

    def audio(self, start: float = 0, end: Optional[float] = None,
              keys: Optional[Sequence[str]] = None) -> np.ndarray:
        """The sound from `start` to `end` seconds: int16 mono at 44,100 Hz, the samples of
        ``tolp render``'s WAV of the same run (without `end`: up to where the renderer ends)."""
        start_us = _seconds_to_us(start, "start")
        key_list = _key_list(keys)
        with self._lock:
            self._live()
            if end is None:
                end_us = int(round(self.end(key_list) * _MICROS))
            else:
                end_us = _seconds_to_us(end, "end")
            if end_us < start_us:
                raise ValueError("end lies before start")
            first = (start_us * RATE_HZ + _MICROS // 2) // _MICROS
            last = (end_us * RATE_HZ + _MICROS // 2) // _MICROS
            self._session(key_list, 0)
            if first < self._track_base:  # before a restored state: the run from the start
                self._restart(key_list)
            if self._track_samples < last:
                # The sound is mixed as the clock passes, in the renderer's steps of 0.1 s.
                t = (self._target_us // 100_000) * 100_000
                while self._track_samples < last and t < (_MAX_SECONDS + 1) * _MICROS:
                    t += 100_000
                    self._advance(t)
            track = np.concatenate(self._track) if self._track else np.zeros(0, np.int16)
            self._track = [track]
            out = track[first - self._track_base:last - self._track_base]
            if len(out) < last - first:  # silence where the clock did not reach
                out = np.concatenate([out, np.zeros(last - first - len(out), np.int16)])
            return out.copy()

    # ---- Keys, pause, states.

    def press(self, key: str, down: bool = True) -> None:
        """A live key by name (space, enter, tab, f1-f10, a-z, 0-9) at the run's present time:
        down or up; a character is typed when it goes down."""
        if not isinstance(key, str):
            raise TypeError("a key name is a string")
        code = _capi.lib.tolp_key_code(key.encode())
        if code < 0:
            raise ValueError(f"unknown key {key!r} (space, enter, tab, f1 to f10, a to z, "
                             "0 to 9)")
        with self._lock:
            h = self._live()
            _check_status(h, _capi.lib.tolp_key(h, code, 1 if down else 0))

    def save_state(self) -> bytes:
        """The whole state of the run as bytes (it names the file by its SHA-256)."""
        with self._lock:
            h = self._live()
            data = ctypes.POINTER(ctypes.c_uint8)()
            size = ctypes.c_size_t(0)
            _check_status(h, _capi.lib.tolp_save_state(h, ctypes.byref(data), ctypes.byref(size)),
                          StateError)
            return ctypes.string_at(data, size.value)

    def restore_state(self, state: Union[bytes, bytearray, memoryview]) -> None:
        """Puts back a state saved from the same file; raises StateError for one of another
        file, of another version or damaged (the run is then untouched)."""
        if not isinstance(state, (bytes, bytearray, memoryview)):
            raise TypeError(f"a state is bytes, not {type(state).__name__}")
        data = bytes(state)
        with self._lock:
            h = self._live()
            _check_status(h, _capi.lib.tolp_restore_state(h, data, len(data)), StateError)
            self._target_us = max(0, _capi.lib.tolp_now_us(h))
            self._track = []
            self._track_base = self._track_samples = _capi.lib.tolp_samples_mixed(h)

    def session(self) -> dict:
        """The session of the run so far as ``tolp render --keys`` reads it ("tolp-session/1":
        the file's SHA-256 and name, the script options, the keys given and pressed with their
        times and holds in seconds, the position); ``json.dumps`` it to save it."""
        with self._lock:
            h = self._live()
            text = _capi.lib.tolp_session_json(h, None, 0)
            if text is None:  # a script option that is not UTF-8
                raise TolpError(_capi.lib.tolp_last_error(h).decode("utf-8", "replace"))
            return json.loads(text.decode())

    def state_file(self) -> bytes:
        """The run as a state file: its saved state with the session so far (the file's
        SHA-256 readable in it), as the players' "Save state..." writes it."""
        with self._lock:
            h = self._live()
            data = ctypes.POINTER(ctypes.c_uint8)()
            size = ctypes.c_size_t(0)
            _check_status(h, _capi.lib.tolp_state_file(h, ctypes.byref(data), ctypes.byref(size)),
                          StateError)
            return ctypes.string_at(data, size.value)

    # ---- The tool's trace.

    def trace(self, start: Optional[float] = None, until: Optional[float] = None,
              keys: Optional[Sequence[str]] = None,
              max_lines: Optional[int] = None) -> Iterator[dict]:
        """Each statement as it runs, as ``tolp trace --json`` prints it: dicts with t, offset,
        line, column, text, changes, wait and (for a folded repeat) repeat. Runs the installed
        tool on the file."""
        key_list = _key_list(keys)
        arguments = ["trace", "--json"]
        if start is not None:
            _seconds_to_us(start, "start")
            arguments += ["--from", repr(float(start))]
        if until is not None:
            _seconds_to_us(until, "until")
            arguments += ["--until", repr(float(until))]
        if max_lines is not None:
            if isinstance(max_lines, bool) or not isinstance(max_lines, int) or max_lines < 0:
                raise ValueError("max_lines must be a whole number from 0")
            arguments += ["--max-lines", str(max_lines)]
        for k in key_list:
            arguments += ["--key", k]
        self._live()
        return _trace(self._path, self._bytes, arguments, self._options)


def _trace(path: Optional[str], data: Optional[bytes], arguments: list[str],
           options: list[str]) -> Iterator[dict]:
    tool = _capi.find_tool()
    with tempfile.TemporaryDirectory(prefix="tolp-trace-") as folder:
        if path is None:
            path = os.path.join(folder, "presentation.tlp")
            with builtins.open(path, "wb") as f:
                f.write(data or b"")
        command = [tool] + arguments + [os.path.abspath(path)]
        if options:
            command += ["--"] + options
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE) as run:
            assert run.stdout is not None
            for line in run.stdout:
                if line.strip():
                    yield json.loads(line)
            error = run.stderr.read().decode("utf-8", "replace") if run.stderr else ""
            if run.wait() not in (0,):
                raise TolpError(error.strip() or f"tolp trace failed ({run.returncode})")


def open(source: Source, options: Optional[Sequence[str]] = None,  # noqa: A001
         pictures: bool = True, max_time: Optional[float] = 300.0) -> Presentation:
    """Opens a presentation from a path or from its bytes and starts it.

    `options` are the script options, a list of strings as the player takes them on its
    command line. With ``pictures=False`` nothing is drawn (frames stay black; the sound, the
    times and everything else of the run are the same): a faster run for the sound or the
    timing alone. A call that runs the script longer than `max_time` seconds of real time
    without reaching its time raises RunTimeout (None: no limit). Raises LoadError (with ``reason`` and ``offset``) when the file cannot be
    read or is not a presentation."""
    return Presentation(source, options, pictures, max_time)


_SUMMARY = re.compile(r"^wrote (?P<out>.*) \((?P<what>.*), (?P<took>[0-9.]+) s\)$")


def render(path: Union[str, "os.PathLike[str]"], out: Union[str, "os.PathLike[str]"],
           seconds: Optional[float] = None, at: Optional[float] = None, fps: Optional[int] = None,
           scale: Optional[int] = None, clock: Optional[str] = None,
           keys: Optional[Sequence[str]] = None, force: bool = False,
           max_time: Optional[float] = None, options: Optional[Sequence[str]] = None) -> dict:
    """Runs the installed ``tolp render PATH -o OUT`` (an argument list, never a shell) and
    returns its summary: {"out", "frames", "sound_seconds", "took_seconds", "warnings"}.
    Raises TolpError with the tool's message when it fails."""
    command = [_capi.find_tool(), "render", os.fspath(path), "-o", os.fspath(out)]
    for name, value in (("--seconds", seconds), ("--at", at), ("--max-time", max_time)):
        if value is not None:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{name[2:]} must be a number")
            command += [name, repr(float(value))]
    for name, value in (("--fps", fps), ("--scale", scale)):
        if value is not None:
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{name[2:]} must be a whole number")
            command += [name, str(value)]
    if clock is not None:
        if not isinstance(clock, str):
            raise TypeError("clock is a time of day HH:MM:SS")
        command += ["--clock", clock]
    for k in _key_list(keys):
        command += ["--key", k]
    if force:
        command.append("--force")
    option_list = [o.decode() for o in _option_list(options)]
    if option_list:
        command += ["--"] + option_list
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    lines = run.stderr.decode("utf-8", "replace").splitlines()
    if run.returncode != 0:
        raise TolpError("\n".join(lines) or f"tolp render failed ({run.returncode})")
    summary: dict = {"out": os.fspath(out), "frames": 0, "sound_seconds": None,
                     "took_seconds": None, "warnings": [], "exit_code": run.returncode}
    for line in lines:
        if line.startswith("tolp render: warning: "):
            summary["warnings"].append(line[len("tolp render: warning: "):])
        m = _SUMMARY.match(line)
        if m:
            summary["took_seconds"] = float(m["took"])
            for part in m["what"].split(", "):
                words = part.split(" ")
                if words[-1] in ("frame", "frames"):
                    summary["frames"] = int(words[0])
                elif part.endswith("s of sound"):
                    summary["sound_seconds"] = float(words[0])
    return summary
