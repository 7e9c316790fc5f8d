// The timeline: a stepped copy of a presentation run ahead of the shown one, with saved states
// to seek to, the moments the picture changed, the session's keys, and the length once found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#ifndef TOLP_NO_THREADS
#include <condition_variable>
#include <stop_token>
#endif

#include "engine/graphics/palette.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/option_table.h"
#include "engine/runtime/key_schedule.h"
#include "engine/runtime/playback.h"

namespace tolp {

/// A look-ahead of one presentation and the way back into it.
///
/// The timeline owns a stepped playback of the same file bytes and options as the shown one
/// (the "live" playback, the caller's) and runs it ahead, slice by slice (LookAhead), with the
/// keys of the session (keys()). As it goes it keeps:
///
/// - a saved state every `state_interval_us` of presentation time (2 s), and one of the moment
///   after the load; while the states together take more than `memory_limit_bytes`, the one
///   whose going leaves the shortest gap is dropped, the oldest of equals (never the first nor
///   the last): the older ones thin out first, every other one, and the longest stretch a seek
///   has to step over stays as short as the bound allows;
/// - the picture changes: the look-ahead samples the shown frame at the renderer's frame times
///   (k × 1 s / `frames_per_second`, as `tolp render` takes them) and records each frame time
///   whose frame (indices and palette) differs from the frame of the time before; time 0 is
///   always one. The frame a seek to such a time shows is the frame `tolp render --at` writes
///   for it. A change that is undone before the next frame time is not seen;
/// - the length: once the script halts (a second after the halt, as a render ends) or runs off
///   the end of its file. The look-ahead stops there, or at `horizon_us` (10 minutes) past the
///   latest key when no end comes by then: the length stays unknown and looked_ahead_us() says
///   how far it has looked. Then LookAhead returns false and nobody need call it again, until a
///   key changes what lies ahead.
///
/// Keys. A key of the log changes the run from its time on: adding one (AddKey, or a live key
/// through Press and Release) drops the states, picture changes and the end found at or after
/// that time, and the next slice starts again from the latest state kept. A key still held has
/// `hold_us == kHeld` until it is released. CutKeysAfter drops the keys pressed after a time
/// (a seek backwards: what was pressed after the target did not happen in the new course).
///
/// Seeking (Seek) restores the latest state at or before the target into the live playback,
/// gives it the log's keys, steps it to the target exactly and drops the sound mixed before it:
/// from there TakeFrame and TakeAudio give exactly what a run from the start with the same keys
/// gives (the frame of `tolp render --at`, and the sound sample by sample, a channel in mid-play
/// from its exact sample). After a seek the live playback is not paused unless it was before,
/// and its playback time is script time again (the time spent paused before is forgotten).
///
/// Threads: LookAhead may run on one thread while the other calls (but Load) come from another.
/// Each call holds the timeline's lock only to read or change its records, never while stepping:
/// a seek waits for at most the publication of one slice's results. A look-ahead thread is
///
///     std::jthread look([&](std::stop_token stop) {
///       while (timeline.WaitForWork(stop)) timeline.LookAhead(500'000);
///     });
///
/// which sleeps without a timer once the end is found, until a key changes the course.
/// Out of memory, the calls throw std::bad_alloc.
class Timeline {
 public:
  /// `hold_us` of a key that is still down.
  static constexpr std::int64_t kHeld = INT64_MAX / 4;

  struct Settings {
    /// The script's options: the live playback's; value addresses must outlive the timeline.
    OptionTable options;
    /// The time of day the clock reads at script time 0 (the live playback's).
    std::int64_t start_of_day_us = kernel::VirtualClock::kNoon;
    /// The sampling of picture changes: the renderer's frame rate.
    int frames_per_second = 30;
    /// A saved state every this much presentation time (a multiple of a frame time).
    std::int64_t state_interval_us = 2'000'000;
    /// What the saved states may take together before older ones are thinned.
    std::size_t memory_limit_bytes = std::size_t{64} << 20;
    /// How far past the latest key the look-ahead goes when the script does not end.
    std::int64_t horizon_us = 600'000'000;
  };

  Timeline();
  ~Timeline();
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  /// Loads the file (its bytes are copied) into the look-ahead and starts from its beginning,
  /// with an empty key log. Returns 1, or 0 when the file does not load (the reason in `error`,
  /// may be null).
  int Load(const std::uint8_t* data, std::size_t size, const Settings& settings,
           std::string* error);
  bool loaded() const { return look_ != nullptr; }

  /// Runs the look-ahead on by at most `budget_us` of presentation time (whole frame times;
  /// at least one). Returns true while more remains to look at, false once the end is found or
  /// the horizon is reached (then a call does nothing). Call it from one thread at a time.
  bool LookAhead(std::int64_t budget_us);

  /// The length of the presentation (µs) once the look-ahead found its end; -1 while unknown.
  std::int64_t length_us() const;
  /// How far the look-ahead has run with the keys as they stand (µs of presentation time).
  std::int64_t looked_ahead_us() const;
  /// True while LookAhead has more to do.
  bool looking() const;
#ifndef TOLP_NO_THREADS
  /// Waits until LookAhead has something to do (at once when it has): true, or false as soon as
  /// `stop` is requested.
  bool WaitForWork(std::stop_token stop);
#endif

  /// Adds a key to the log (its hold known; a typed character needs none).
  void AddKey(const KeyEvent& key);
  /// A live key: `virtual_key` (a key-state index) down or up, or a typed `character` (when
  /// `down`), at the live playback's time now. The key enters the log (held until its release,
  /// and at least 0.1 s, the hold of a key press given without one, so that a short tap reaches
  /// a script that tests the keys between its waits) and the live playback's key schedule is
  /// made the log's, so that the live run goes exactly as a run that replays the log. Ignored
  /// while the live playback is paused.
  void Press(Playback& live, int virtual_key, unsigned char character, bool down);
  /// Drops the keys pressed after `t_us`, those pressed at `t_us` or before stay (with their
  /// holds, also one that reaches past it).
  void CutKeysAfter(std::int64_t t_us);
  /// The session's key log, in the order pressed.
  std::vector<KeyEvent> keys() const;

  /// Puts `live` (a stepped playback of the same file and options, any moment) at `t_us` as
  /// described above. Returns false with the reason in `error` (may be null) when nothing is
  /// loaded or the live playback is not of this file; `live` is then untouched. A target past
  /// looked_ahead_us() is stepped to from the latest state: the further, the longer it takes.
  /// `superseded`, when given, is asked between pieces of the stepping: once it says true the
  /// seek ends where it stands (still true: `live` is a consistent run at an earlier moment, for
  /// the seek that superseded it to put elsewhere).
  bool Seek(Playback& live, std::int64_t t_us, std::string* error,
            const std::function<bool()>& superseded = {});

  /// The first picture change after `after_us`, -1 when none is known (yet).
  std::int64_t NextPictureChange(std::int64_t after_us) const;
  /// The last picture change before `before_us`, -1 when none.
  std::int64_t PreviousPictureChange(std::int64_t before_us) const;

  /// Bytes the timeline holds: its saved states and picture changes (the look-ahead's own
  /// playback, a few MB of work area, not counted).
  std::size_t memory_bytes() const;
  /// How many saved states it holds.
  std::size_t state_count() const;

 private:
  struct SavedMoment {
    std::int64_t at_us;   // presentation time of the state
    std::int64_t frame;   // the frame time index it was taken at; -1: the load
    std::uint64_t shown;  // a digest of the frame shown then
    std::vector<std::uint8_t> state;
  };

  // Under mutex_.
  void InvalidateFrom(std::int64_t t_us);
  void WakeLookAhead();
  void Thin();
  std::int64_t FrameTimeUs(std::int64_t k) const;
  std::int64_t HorizonUs() const;

  struct Quiet;  // the look-ahead's error log and beeper: it tells nobody

  Settings settings_;
  std::vector<std::uint8_t> file_;
  std::unique_ptr<Quiet> quiet_;
  std::unique_ptr<Playback> look_;  // used by LookAhead only (and Load)
  graphics::ShownFrame look_frame_;

  mutable std::mutex mutex_;
#ifndef TOLP_NO_THREADS
  std::condition_variable_any work_;  // told when the look-ahead has work again
#endif
  // The records, under mutex_.
  std::vector<SavedMoment> states_;
  std::size_t state_bytes_ = 0;
  std::vector<std::int64_t> changes_;  // picture changes, increasing
  std::vector<KeyEvent> keys_;
  std::int64_t looked_ahead_us_ = 0;
  std::int64_t length_us_ = -1;
  bool done_ = false;
  bool restart_ = false;          // the look-ahead starts again from states_.back()
  std::uint64_t generation_ = 0;  // counts the changes of the log

  // The look-ahead's position, LookAhead's own.
  std::int64_t look_index_ = -1;  // the frame time index it stands at; -1: the load
  std::uint64_t look_shown_ = 0;  // the digest of the frame at that time
};

}  // namespace tolp
