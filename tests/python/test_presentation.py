"""tolp.open and Presentation: what they give equals what the tool writes for the same run,
and every wrong input is an exception, never a crash."""

import json
import subprocess
import sys
import threading

import numpy as np
import pytest

import tolp
from conftest import DEMO, read_png_rgb, read_wav, render_frame, run_tool


@pytest.mark.parametrize("path,at,keys,options", [
    (DEMO, 0.0, (), ()),
    (DEMO, 2.5, (), ()),
    (DEMO, 8.0, (), ()),
    (DEMO, 8.0, (), ("-n",)),
    (DEMO, 14.0, ("12:space",), ()),
    ("fixture", 0.7, (), ()),
])
def test_frame_equals_render_at(path, at, keys, options, fixture_tlp, tmp_path):
    path = fixture_tlp if path == "fixture" else path
    expected = render_frame(path, at, tmp_path, keys, options)
    with tolp.open(path, options=list(options)) as p:
        picture = p.frame(at, keys=list(keys))
        assert picture.shape == (400, 640, 3) and picture.dtype == np.uint8
        assert np.array_equal(picture, expected)
        # The indices and palette are the same picture.
        indices = p.indices(at, keys=list(keys))
        assert indices.shape == (400, 640)
        assert np.array_equal(p.palette[indices & 15], expected)


def test_frames_in_one_pass_equal_a_frame_directory(fixture_tlp, tmp_path):
    out = tmp_path / "frames"
    run_tool("render", fixture_tlp, "-o", out, "--fps", 10, "--quiet")
    files = sorted(out.glob("frame_*.png"))
    with tolp.open(fixture_tlp) as p:
        got = list(p.frames(fps=10))
        assert [round(t * 10) for t, _ in got] == list(range(len(files)))
        for (_, picture), file in zip(got, files):
            assert np.array_equal(picture, read_png_rgb(file)), file.name
        # The same run's sound, taken along the frames, is the directory's audio.wav.
        assert np.array_equal(p.audio(), read_wav(out / "audio.wav"))
        # A window of the frames, and going back, starts the run again.
        window = list(p.frames(fps=10, start=0.5, end=1.0))
        assert [t for t, _ in window] == [0.5, 0.6, 0.7, 0.8, 0.9]
        assert np.array_equal(window[0][1], got[5][1])


@pytest.mark.parametrize("which,seconds,options", [
    ("demo", 10, ()),
    ("demo", 10, ("-n",)),
    ("fixture", None, ()),
])
def test_audio_equals_render_wav(which, seconds, options, fixture_tlp, tmp_path):
    path = DEMO if which == "demo" else fixture_tlp
    out = tmp_path / "sound.wav"
    arguments = ["render", path, "-o", out, "--quiet"]
    if seconds:
        arguments += ["--seconds", seconds]
    if options:
        arguments += ["--", *options]
    run_tool(*arguments)
    expected = read_wav(out)
    with tolp.open(path, options=list(options)) as p:
        sound = p.audio(0, seconds) if seconds else p.audio()
        assert sound.dtype == np.int16
        assert len(sound) == len(expected)
        assert np.array_equal(sound, expected)
        # A part of it, after the whole: the same samples.
        part = p.audio(1.5, 2.0)
        assert np.array_equal(part, expected[66150:88200])


def test_info_check_and_checksum_are_the_tools(tmp_path):
    info = json.loads(run_tool("info", DEMO, "--json").stdout)
    with tolp.open(DEMO) as p:
        assert p.info == info
        assert p.sha256 == __import__("hashlib").sha256(DEMO.read_bytes()).hexdigest()
        assert p.check() == []
    # A script with findings: the tool's lines, the module's objects.
    bad = tmp_path / "bad"
    bad.mkdir()
    (bad / "presentation.json").write_text(json.dumps(
        {"first_number": 1, "time_scale": 50, "mark_number": 1, "blocks": [],
         "script": "script.txt", "graphics": [], "sounds": []}))
    (bad / "script.txt").write_text("count 50\nd7\npcm3,0\n]\n\\\n")
    run_tool("pack", bad, "-o", tmp_path / "bad.tlp", check=False)
    if not (tmp_path / "bad.tlp").exists():
        pytest.skip("the packer refuses the script")
    printed = run_tool("check", tmp_path / "bad.tlp", check=False).stdout.decode().splitlines()
    with tolp.open(tmp_path / "bad.tlp") as p:
        findings = p.check()
    assert findings, printed
    assert [f"{tmp_path / 'bad.tlp'}:{f.line}:{f.column}: {f.code}: {f.message}"
            for f in findings] == [line.split(" (in the chunk data")[0] for line in printed]


def test_from_bytes_is_the_same_run():
    data = DEMO.read_bytes()
    with tolp.open(data) as p:
        from_bytes = p.frame(8)
        assert p.info["file"] == ""
        assert p.path is None
    with tolp.open(str(DEMO)) as p:
        assert np.array_equal(p.frame(8), from_bytes)
        assert p.info["file"] == str(DEMO)


@pytest.mark.parametrize("data", [b"", b"TOLP", b"not a presentation at all" * 10])
def test_damaged_files_raise_load_error(data, tmp_path):
    with pytest.raises(tolp.LoadError) as caught:
        tolp.open(data)
    assert caught.value.reason
    path = tmp_path / "damaged.tlp"
    path.write_bytes(data)
    printed = run_tool("info", path, check=False).stderr.decode()
    with pytest.raises(tolp.LoadError) as from_path:
        tolp.open(path)
    # The same reason as the tool prints.
    assert from_path.value.reason in printed
    assert from_path.value.reason.endswith(f" at offset {from_path.value.offset}")


def test_every_cut_and_flipped_byte_of_the_demo_is_refused_or_played():
    data = DEMO.read_bytes()
    rng = np.random.default_rng(7)
    for cut in range(0, len(data), 1499):
        for damaged in (data[:cut], bytes(np.frombuffer(data, np.uint8) ^ (
                rng.random(len(data)) < 0.001).astype(np.uint8) * 0x5A)):
            try:
                with tolp.open(damaged) as p:
                    p.frame(3)
                    p.audio(0, 1)
            except tolp.LoadError as e:
                assert e.reason


def test_unreadable_paths(tmp_path):
    with pytest.raises(tolp.LoadError, match="cannot read"):
        tolp.open(tmp_path / "missing.tlp")
    with pytest.raises(tolp.LoadError, match="cannot read"):
        tolp.open(tmp_path)


@pytest.mark.parametrize("call,error", [
    (lambda: tolp.open(42), TypeError),
    (lambda: tolp.open(None), TypeError),
    (lambda: tolp.open(str(DEMO), options="-n"), TypeError),
    (lambda: tolp.open(str(DEMO), options=[1]), TypeError),
    (lambda: tolp.open("bad\0path"), ValueError),
])
def test_wrong_arguments_to_open(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("call,error", [
    (lambda p: p.frame("8"), TypeError),
    (lambda p: p.frame(-1), ValueError),
    (lambda p: p.frame(float("nan")), ValueError),
    (lambda p: p.frame(601), ValueError),
    (lambda p: p.frame(1, keys=["nonsense"]), ValueError),
    (lambda p: p.frame(1, keys=["1:ctrl"]), ValueError),
    (lambda p: p.frame(1, keys=[3]), TypeError),
    (lambda p: list(p.frames(fps=0)), ValueError),
    (lambda p: list(p.frames(fps=2.5)), TypeError),
    (lambda p: p.audio(3, 2), ValueError),
    (lambda p: p.press("ctrl"), ValueError),
    (lambda p: p.restore_state("text"), TypeError),
])
def test_wrong_arguments_to_a_presentation(call, error):
    with tolp.open(DEMO) as p:
        with pytest.raises(error):
            call(p)
        # It still plays afterwards.
        assert p.frame(1).shape == (400, 640, 3)


def test_closed_presentation_raises():
    p = tolp.open(DEMO)
    p.close()
    p.close()
    with pytest.raises(ValueError, match="closed"):
        p.frame(1)


def test_save_and_restore_state(fixture_tlp):
    with tolp.open(DEMO) as p:
        if not tolp._capi.FEATURES & tolp._capi.FEATURE_SAVE_STATE:
            with pytest.raises(tolp.StateError, match="not supported"):
                p.save_state()
            with pytest.raises(tolp.StateError):
                p.restore_state(b"anything")
            return
        p.frame(5)
        state = p.save_state()
        later = p.frame(9)
        p.restore_state(state)
        assert np.array_equal(p.frame(9), later)
        with pytest.raises(tolp.StateError):
            p.restore_state(state[: len(state) // 2])
    with tolp.open(fixture_tlp) as other:
        with pytest.raises(tolp.StateError):
            other.restore_state(state)


def test_the_session_and_state_file_render_as_the_run_went(tmp_path):
    with tolp.open(DEMO, options=["-a1"]) as p:
        seen = p.frame(4, keys=["2.5:space:0.3"])
        session = p.session()
        assert session["schema"] == "tolp-session/1"
        assert session["presentation"] == {"file": "demo.tlp", "sha256": p.sha256}
        assert session["options"]["script"] == ["-a1"]
        assert session["keys"] == [{"at": 2.5, "key": "space", "hold": 0.3}]
        state = p.state_file()
        assert state[16:80].decode() == p.sha256
    (tmp_path / "s.json").write_text(json.dumps(session))
    run_tool("render", DEMO, "--keys", tmp_path / "s.json", "--at", "4", "-o", tmp_path / "s.png",
             "--quiet")
    assert np.array_equal(read_png_rgb(tmp_path / "s.png"), seen)
    (tmp_path / "s.state").write_bytes(state)
    run_tool("render", DEMO, "--keys", tmp_path / "s.state", "--at", "4", "-o",
             tmp_path / "t.png", "--quiet")
    assert np.array_equal(read_png_rgb(tmp_path / "t.png"), seen)


def _two_interleaved(first, second):
    """Frames and sound of two presentations stepped in turn, and each alone."""
    alone = []
    for path in (first, second):
        with tolp.open(path) as p:
            alone.append(([p.frame(t / 2) for t in range(12)], p.audio(0, 6)))
    a, b = tolp.open(first), tolp.open(second)
    try:
        together = ([], []), ([], [])
        for t in range(12):
            together[0][0].append(a.frame(t / 2))
            together[1][0].append(b.frame(t / 2))
        sounds = a.audio(0, 6), b.audio(0, 6)
    finally:
        b.close()
        a.close()
    for i in range(2):
        assert all(np.array_equal(x, y) for x, y in zip(alone[i][0], together[i][0]))
        assert np.array_equal(alone[i][1], sounds[i])


@pytest.mark.xfail(not tolp._capi.FEATURES & tolp._capi.FEATURE_INDEPENDENT,
                   reason="the channels, the mixer and the platform record are the process's "
                          "until each playback holds all of its run", strict=True)
def test_two_presentations_interleaved(fixture_tlp):
    _two_interleaved(DEMO, fixture_tlp)


@pytest.mark.xfail(not tolp._capi.FEATURES & tolp._capi.FEATURE_INDEPENDENT,
                   reason="one playback runs in a process at a time", strict=True)
def test_presentations_on_threads_of_their_own(fixture_tlp):
    results, errors = {}, []
    both_open = threading.Barrier(2, timeout=30)  # the two run at the same time

    def play(path):
        try:
            with tolp.open(path) as p:
                both_open.wait()
                results[path] = [p.frame(t) for t in (1, 2, 3)]
        except Exception as e:  # noqa: BLE001 - reported below
            both_open.abort()
            errors.append(e)

    threads = [threading.Thread(target=play, args=(path,)) for path in (DEMO, fixture_tlp)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for path in (DEMO, fixture_tlp):
        with tolp.open(path) as p:
            assert all(np.array_equal(x, p.frame(t)) for x, t in zip(results[path], (1, 2, 3)))


def test_a_second_presentation_is_refused_while_they_share_the_process():
    if tolp._capi.FEATURES & tolp._capi.FEATURE_INDEPENDENT:
        pytest.skip("this build plays presentations side by side")
    with tolp.open(DEMO):
        with pytest.raises(tolp.TolpError, match="one presentation at a time"):
            tolp.open(DEMO)
    with tolp.open(DEMO) as p:  # free again once the first is closed
        assert p.frame(1).shape == (400, 640, 3)


def test_trace_is_the_tools(fixture_tlp):
    printed = [json.loads(line) for line in
               run_tool("trace", "--json", fixture_tlp).stdout.decode().splitlines()]
    with tolp.open(fixture_tlp) as p:
        assert list(p.trace()) == printed
    with tolp.open(fixture_tlp.read_bytes()) as p:
        assert list(p.trace(max_lines=3)) == printed[:3]


def test_render_runs_the_tool(tmp_path):
    summary = tolp.render(DEMO, tmp_path / "clip.wav", seconds=2)
    assert summary["sound_seconds"] == 2.0 and summary["frames"] == 0
    with tolp.open(DEMO) as p:
        assert np.array_equal(read_wav(tmp_path / "clip.wav"), p.audio(0, 2))
    summary = tolp.render(DEMO, tmp_path / "f.png", at=8)
    assert summary["frames"] == 1
    with pytest.raises(tolp.TolpError, match="unknown extension|expected|--at"):
        tolp.render(DEMO, tmp_path / "f.png")
    # A file name is an argument, never shell text.
    odd = tmp_path / "a; touch pwned.wav"
    tolp.render(DEMO, odd, seconds=1)
    assert odd.exists() and not (tmp_path / "pwned.wav").exists()


def test_help_documents_every_function():
    for name in tolp.__all__:
        thing = getattr(tolp, name)
        if callable(thing):
            assert thing.__doc__, name
    for name in ("frame", "indices", "frames", "audio", "trace", "save_state", "restore_state",
                 "check", "info", "sha256", "palette", "press", "close"):
        assert getattr(tolp.Presentation, name).__doc__, name
    text = subprocess.run([sys.executable, "-c", "import tolp; help(tolp)"],
                          stdout=subprocess.PIPE, check=True).stdout.decode()
    assert "frame(self, t: 'float'" in text or "frame(self, t: float" in text


def test_a_run_longer_than_max_time_gives_up(busy_tlp, monkeypatch):
    # The script spins in a jump loop: many statements a second of its clock, handed to the
    # library ten at a time here so that the limit is looked at between them.
    monkeypatch.setattr(tolp, "_STEP_BUDGET", 10)
    with tolp.open(busy_tlp, max_time=1e-6) as p:
        with pytest.raises(tolp.RunTimeout, match="without reaching 1.00 s"):
            p.frame(1)
        with pytest.raises(tolp.RunTimeout):
            p.audio(0, 1)
    with tolp.open(busy_tlp) as p:  # in time it gets there
        assert p.frame(1).shape == (400, 640, 3)
    with pytest.raises(ValueError):
        tolp.open(busy_tlp, max_time=0)
