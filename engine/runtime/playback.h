// The playback: one way to drive a presentation, for every front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/option_table.h"
#include "engine/kernel/platform.h"
#include "engine/kernel/sha256.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/key_schedule.h"
#include "engine/runtime/work_area.h"
#include "engine/sound/capture_audio_device.h"

namespace tolp {

namespace testing {
struct PlaybackAccess;
}

/// Owns a work area and the platform it runs on, loads a presentation into it and drives it,
/// stepped: its driver advances it to a time on a virtual clock, and nothing ever blocks. The
/// renderer, tracing, fuzzing and the tests advance it as fast as they can; the real-time
/// players (the desktop player's RealTimeDriver, the web page's Worker) toward their audio
/// clock. Sound is mixed as the clock passes (44100 samples a second of clock time) and kept
/// until taken; keys are scheduled with their times (a live driver schedules them as they come,
/// PressKeyAt).
///
/// The playback holds all of its presentation's state (the work area with its channels, output,
/// decoder and random-number state, its clock and keys) and the platform record it runs on
/// (the defaults in force when it was made, with the settings' services over them); nothing of
/// it is process-wide, so several playbacks run side by side in one process, each on its own
/// thread or interleaved on one. Script time 0 is the moment the first statement can run, after
/// the second that opening sound gives the stream to settle.
class Playback {
 public:
  struct Settings {
    /// The script's options; value addresses must stay valid for the playback's lifetime.
    OptionTable options;
    /// The time of day the clock reads at script time 0.
    std::int64_t start_of_day_us = kernel::VirtualClock::kNoon;
    /// False when nobody takes frames (a sound-only render): nothing is drawn into the
    /// pages and the pictures handed over are not composed, which changes nothing else of the
    /// run (the drawing's bookkeeping, and with it every hand-over, stays).
    bool pictures = true;
    /// Services to use instead of those in force (null fields keep them). The playback always
    /// uses its own clock and its capture device.
    kernel::Platform platform;
  };

  /// With a prepared work area the playback takes it over and starts it at once, as Adopt does
  /// (without making a work area of its own first).
  explicit Playback(const Settings& settings, std::unique_ptr<WorkArea> prepared = nullptr);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  /// Loads the named file (stopping any run) and starts it. Returns 1, or 0 with the reason in
  /// load_diagnostic() (kernel::DescribeLoadFailure gives its text).
  int Load(const std::string& path);
  /// The file loaded last (empty before any load).
  const std::string& file_name() const { return wa_->file.file_name; }
  /// Why the last load failed, and where in the file.
  const kernel::LoadDiagnostic& load_diagnostic() const { return wa_->file.diagnostic; }
  /// Loads a file from bytes and starts it.
  int LoadBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size);
  /// Takes over a work area that holds a prepared presentation and starts it.
  int Adopt(std::unique_ptr<WorkArea> prepared);
  /// Loads the current file again from the start (the menu's re-run). Returns 1/0.
  int Rerun();
  /// Stops the run and releases the presentation; the last frame stays shown.
  void Stop();
  /// Asks the run to stop, from any thread: a stepped AdvanceTo returns within one statement
  /// (a long scan ends at its next stop check, every 64 KB of the file), and the run stays
  /// stopped until the next load. Stop (on the driver's thread) then releases it.
  void RequestStop() { wa_->run.stop_requested.store(true); }
  /// True once RequestStop (or Stop) was asked for the current run.
  bool stop_requested() const { return StopRequested(*wa_); }
  /// True from a load until the run is stopped (a halted script still runs: its clock and
  /// sound go on). Atomic: any thread may ask.
  bool running() const { return wa_->run.running.load() != 0; }

  /// Pauses or resumes: while paused no statement runs, the clock stands, sounds hold their
  /// place (silence meanwhile), and keys pressed meanwhile are dropped.
  void SetPaused(bool paused);
  bool paused() const { return paused_; }

  /// Keys straight into the keyboard input, as a caller that steps the run itself feeds them
  /// (the C face); dropped while paused. (A real-time driver schedules its keys, PressKeyAt.)
  void KeyDown(int virtual_key, bool down);
  void TypeCharacter(unsigned char code);

  /// What a TakeFrame changed in the caller's frame.
  struct FrameChange {
    bool picture = false;  // the indices differ from those the frame held
    bool palette = false;  // a new palette was taken into it
    bool any() const { return picture || palette; }
  };
  /// The shown frame (see graphics::TakeShownFrame), into the one frame object the caller keeps
  /// and passes every time: says whether its picture or its palette changed, so that no caller
  /// compares frames itself. Stepped, the frame is looked at only when a picture was handed
  /// over since the last take (the one place that consumes `blit_request` there).
  FrameChange TakeFrame(graphics::ShownFrame& frame);

  /// When a picture was handed over since the last look (the one place that consumes
  /// `blit_request`), takes the shown frame into `frame` as TakeFrame does and says what
  /// changed; otherwise takes nothing and gives no value.
  std::optional<FrameChange> TakeHandedOverFrame(graphics::ShownFrame& frame);
  /// The display image (indices) the shown frame is taken from; it stays at this address for
  /// the work area's life. Read it under the exclusive section.
  const std::uint8_t* display_image() const { return wa_->graphics.display.display_image.data(); }
  /// TakeFrame for a caller on the thread that steps the run, which reads the picture in place
  /// (its first ShownFrame::kBytes of display_image(): only AdvanceTo writes it) instead of
  /// having it copied: true when a picture was handed over since the last take (the first take
  /// always counts as one), and then a palette marked for upload is taken into `palette` (which
  /// keeps its value otherwise). The frame it gives is TakeFrame's, byte for byte.
  bool TakeFrameInPlace(graphics::DisplayPalette& palette);
  // ---- Stepping.

  /// Runs every statement that ends at or before script time `t_us` (playback time: with the
  /// time spent paused taken out) and moves the clock, and with it the sound, up to the last
  /// wait that ends by then; returns as soon as the script waits past `t_us`. Once the script
  /// has halted or run off the end of its file, the clock moves on to `t_us` itself.
  /// `max_steps` bounds the interpreter steps made that did not merely look at a wait again (a
  /// fuzzer's budget); returns how many were made.
  std::uint64_t AdvanceTo(std::int64_t t_us, std::uint64_t max_steps = ~std::uint64_t{0});
  /// Called before every interpreter step of AdvanceTo (with nullptr) and after it (with its
  /// result), on the caller's thread: a tracer's view of the run. Empty: none.
  using StepObserver = std::function<void(const StepResult* step)>;
  void SetStepObserver(StepObserver observer) { observer_ = std::move(observer); }

  /// Moves the clock, and with it the sound, on to script time `t_us` without running any
  /// statement (a render that ends while the script still runs, or after it has ended).
  void RunClockTo(std::int64_t t_us);
  /// Script time: microseconds of clock time since script time 0 (negative while settling).
  std::int64_t now_us() const;
  /// Schedules a key event (script time).
  void ScheduleKey(const KeyEvent& key) { keys_.Add(key); }
  /// Makes `keys` the key schedule: a key the schedule holds already (the same time and key,
  /// whatever its hold) keeps how far it has come (pressed, released); the others wait for
  /// their time. A timeline gives a restored run the session's keys this way.
  void SetKeys(std::vector<KeyEvent> keys);
  /// The key schedule.
  const std::vector<KeyEvent>& scheduled_keys() const { return keys_.keys(); }
  /// Forgets every key scheduled (a driver starting a run afresh).
  void ClearKeys() { keys_ = KeySchedule{}; }
  /// Schedules a key pressed now by a live driver, its release not known yet: it is pressed at
  /// script time `at_us` and held until ReleaseKeyAt. Returns its place in the schedule.
  std::size_t PressKeyAt(std::int64_t at_us, int virtual_key, unsigned char character);
  /// Releases the key PressKeyAt scheduled as `index` at script time `at_us` (at least 1 µs
  /// after its press); the schedule then holds it as if it had been known from the start.
  void ReleaseKeyAt(std::size_t index, std::int64_t at_us);
  /// The script time from which the run can next change anything a driver must produce in
  /// step (the end of the sleep or timed wait in progress, the first poll that can find a
  /// channel wait over, the poll that applies a scheduled key's press or release); the current
  /// time when a step is due, INT64_MAX once the run has ended, stopped or is paused. Advancing
  /// to any time before it runs no statement, so a real-time driver may sleep until it.
  std::int64_t NextChangeUs() const;
  /// True while any channel plays (the sound mixed is not silence).
  bool sounding() const;
  /// Moves out the sound mixed since script time 0 or the last take.
  std::vector<std::int16_t> TakeAudio();
  /// Samples mixed since script time 0 (taken ones included).
  std::int64_t samples_mixed() const;
  /// When the halt statement ran (script time); -1 while it has not.
  std::int64_t halt_us() const { return halt_us_; }
  /// When the script ran off the end of its file without a halt; -1 while it has not.
  std::int64_t ran_off_us() const { return ran_off_us_; }
  /// True when no statement will run any more: halted, or run off the end.
  bool ended() const { return halt_us_ >= 0 || ran_off_us_ >= 0; }

  // ---- What the run holds, for a driver that shows it (tracing, the renderer's notices).

  /// The script's bytes as loaded (empty while nothing is), where the script starts in them and
  /// where the reader is.
  std::span<const std::uint8_t> script() const {
    return {wa_->file.script_text.get(), static_cast<std::size_t>(wa_->file.script_length)};
  }
  std::uint64_t script_start() const { return wa_->file.script_start; }
  std::uint64_t script_cursor() const { return wa_->interp.script_cursor; }
  /// True once the halt statement ran.
  bool halted() const { return wa_->interp.halted != 0; }
  const std::array<std::int32_t, kVariableCount>& variables() const {
    return wa_->interp.variables;
  }
  std::int32_t draw_page() const { return wa_->graphics.pages.draw_page; }
  std::int32_t shown_page() const { return wa_->graphics.pages.shown_page; }
  /// The script's palette (not the one handed over to the display).
  const graphics::Palette& palette() const { return wa_->graphics.palettes.palette; }
  /// The eight channels as they stand.
  std::array<sound::Channel, sound::kChannelCount> channels() const {
    return sound::ChannelSnapshot(wa_->mixer);
  }
  /// How many times the script has looked at the keys so far.
  std::uint64_t key_tests() const { return wa_->keys.key_tests; }

  /// The whole state of the stepped run as bytes (see save_state.h): everything the run holds,
  /// not the file, which the state names by its SHA-256. Sound mixed and not taken yet is not
  /// part of it. Empty when nothing is loaded.
  std::vector<std::uint8_t> SaveState() const;
  /// The SHA-256 of the loaded file (the name a state gives it), worked out once per load.
  const kernel::Sha256Digest& file_sha256() const;
  /// Puts the run where SaveState left it, in a stepped playback that has loaded the same file
  /// (a fresh one, or this one at any point). Returns false with the reason in `error` (may be
  /// null) and changes nothing when the state is of another file or format version, or
  /// damaged. After a restore the next TakeFrame gives the whole shown
  /// frame with its palette, and TakeAudio the sound from the restored moment on.
  bool RestoreState(std::span<const std::uint8_t> state, std::string* error);

 private:
  friend struct testing::PlaybackAccess;

  int StartRun();
  /// Copies the shown frame into `frame` under the exclusive section: what changed.
  FrameChange CopyShownFrame(graphics::ShownFrame& frame);
  void AfterAdvance();
  bool SettlingUntilOrigin() const;
  /// The first poll of a timer wait, after the clock reading `now`, that could end it.
  std::int64_t NextTimerPoll(std::int64_t now, std::int64_t poll) const;
  std::int64_t NextPollFrom(std::int64_t now, std::int64_t poll, std::int64_t from) const;
  /// The earliest clock time at which the channel wait in progress can be over (`now` when it
  /// can be at once); -1 when the mixer cannot tell (a looping channel of its mask plays).
  std::int64_t ChannelWaitEnd(std::int64_t now) const;

  bool pictures_;
  OptionTable options_;
  std::unique_ptr<kernel::VirtualClock> virtual_clock_;
  std::unique_ptr<sound::CaptureAudioDevice> capture_;
  kernel::Platform platform_;  // resolved: no null fields but the beeper
  std::unique_ptr<WorkArea> wa_;
  bool paused_ = false;

  std::int64_t origin_us_ = 0;  // clock time of script time 0
  bool settled_ = false;
  bool wait_pending_ = false;  // the last step reported `pending_`: the clock must move first
  Wait pending_;
  std::int64_t halt_us_ = -1;
  bool frame_taken_ = false;
  std::int64_t ran_off_us_ = -1;
  std::int64_t paused_total_us_ = 0;
  std::int64_t last_target_us_ = 0;
  KeySchedule keys_;
  StepObserver observer_;
};

}  // namespace tolp
