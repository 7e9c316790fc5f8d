// The real-time driver: a stepped playback advanced toward the clock of its sound output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/key_schedule.h"
#include "engine/runtime/playback.h"
#include "engine/sound/queued_audio_stream.h"

namespace tolp {

/// Plays a stepped playback in real time. Its clock is the sound output: the position the
/// listener hears (QueuedAudioStream::heard), as script time. Each pass (Pump):
///
/// - applies the keys pressed and released since the last pass: each takes effect at the
///   playback's next moment (1 µs after its clock, script time 0 at the earliest) and is
///   recorded with that time (key_log), so that the session replays exactly (`tolp render
///   --key T:KEY:HOLD`);
/// - advances the playback to the heard time plus kLeadUs, in pieces that end where the playback
///   can next change (Playback::NextChangeUs), taking each new frame with the time it was shown;
/// - writes the sound mixed meanwhile to the stream at the positions of its script times;
/// - hands each frame whose time the listener has reached to the frame sink (picture and sound
///   line up), the latest of them when several are due;
/// - and says how long it may sleep: until the next frame is due, the sound written runs low
///   (while anything sounds), or the playback's next change less the lead, whichever is first;
///   without any of them, until woken (a key, a pause, a load, a stop).
///
/// Pause stands the clock (the stream is held: silence, its count stands) and holds the sound
/// written ahead, which plays on after the pause. Every call but Pump may come from any thread;
/// a thread of the driver's own runs Pump (Start), or a test calls it with a device it pulls.
class RealTimeDriver {
 public:
  /// How far ahead of the heard time the playback is advanced (sound written ahead).
  static constexpr std::int64_t kLeadUs = 80000;
  /// The sound written ahead is topped up once less than this is left.
  static constexpr std::int64_t kLowWaterUs = 50000;
  /// The most frames waiting for their time (frames closer together than a pass are merged).
  static constexpr std::size_t kFramesKept = 16;

  /// Gets a frame when the listener reaches its time (script time `at_us`), on the pass's
  /// thread; `frame` stays valid only during the call.
  using FrameSink = std::function<void(const graphics::ShownFrame& frame, std::int64_t at_us)>;

  /// `playback` and `stream` must outlive the driver; the driver opens the stream with each load
  /// (a test that calls Pump itself opens it).
  RealTimeDriver(Playback& playback, sound::QueuedAudioStream& stream, FrameSink sink);
  ~RealTimeDriver();
  RealTimeDriver(const RealTimeDriver&) = delete;
  RealTimeDriver& operator=(const RealTimeDriver&) = delete;

  /// Makes the driver's thread run on `clock` instead of real time (before Start): a sleep
  /// moves the clock on at once, so that a run goes as fast as the processor allows. The
  /// stream's device must then be pulled by the same clock (a CaptureAudioDevice on it).
  void SetVirtualWall(kernel::VirtualClock* clock) { virtual_wall_ = clock; }
  /// Starts the driver's thread; false when it cannot start. The stream opens with each load.
  bool Start();
  /// Ends the driver's thread (a statement in progress ends at its next stop check) and closes
  /// the stream. Harmless when not started.
  void Shutdown();

  /// Loads a file and starts it from the beginning (its settling second passes on the driver's
  /// thread); a run in progress stops first, and the stream opens again (a lost device is
  /// looked for afresh). Returns 1/0 (Playback::Load).
  int Load(const std::string& path);
  /// Loads the current file again from its beginning.
  int Rerun();
  /// Stops the run; the last frame stays shown.
  void StopRun();
  /// Pauses or resumes a running presentation.
  void SetPaused(bool paused);
  bool paused() const;

  /// A key of the window: a key the key test reads (`virtual_key`) went down or up.
  void KeyDown(int virtual_key, bool down);
  /// A letter or digit typed.
  void TypeCharacter(unsigned char code);
  /// Lets go of every key held (the window lost its focus).
  void ReleaseKeys();
  /// The keys of the run so far, as they took effect: press time (script time) and hold; a key
  /// still held has held until the playback's clock.
  std::vector<KeyEvent> key_log() const;
  /// The same, a key still held with `hold_us == KeySchedule::kHeld`: it changes only when a key
  /// goes down or up. As the last pass left it: it never waits for a pass.
  std::vector<KeyEvent> key_log_as_held() const;

  /// Runs `change` on the playback between two passes. When it returns true it has put the run
  /// elsewhere (a seek, a restored state), and the driver goes on from there: the sound written
  /// ahead is dropped, the listener hears script time `at_us` from now on (the playback's clock
  /// when negative; a playback stepped to a moment may stand a little before it, where its last
  /// wait began), its whole frame is shown at once (also while paused), keys not applied yet
  /// are dropped and `keys` (the playback's key schedule) is the key log. A pause stays.
  bool Reposition(const std::function<bool(Playback&)>& change, std::vector<KeyEvent> keys,
                  std::int64_t at_us = -1);
  /// Reposition done by the driver's thread at the start of its next pass; returns at once (a
  /// seek far ahead steps for a long time, and the window must not wait for it). One asked for
  /// later takes the place of one not begun yet; `change` itself may end early when a later one
  /// supersedes it. Its result is not told: `change` reports how it went.
  void RepositionLater(std::function<bool(Playback&)> change, std::vector<KeyEvent> keys,
                       std::int64_t at_us = -1);
  /// Forgets a reposition not begun yet and waits for one in progress.
  void DropRepositions();

  /// Runs `look` on the playback between two passes (nothing advances it meanwhile).
  template <typename Look>
  void Inspect(Look&& look) const {
    std::lock_guard lock(mutex_);
    look(static_cast<const Playback&>(playback_));
  }

  /// One pass (see the class comment), on the driver's thread or a test's. Returns how many
  /// microseconds of real time may pass before the next pass; -1: until woken.
  std::int64_t Pump();
  /// The script time the listener hears now (the driver's clock); it never waits for a pass.
  std::int64_t heard_us();
  /// Wakes the driver's thread for a pass now.
  void Wake();

 private:
  struct PendingFrame {
    std::int64_t at_us = 0;
    std::unique_ptr<graphics::ShownFrame> frame;
  };
  struct Input {
    enum Kind : std::uint8_t { kDown, kUp, kTyped, kReleaseAll } kind;
    int virtual_key = -1;
    unsigned char character = 0;
  };

  struct PendingReposition {
    std::function<bool(Playback&)> change;
    std::vector<KeyEvent> keys;
    std::int64_t at_us = -1;
  };

  void Loop(std::stop_token stop);
  bool RepositionLocked(const std::function<bool(Playback&)>& change, std::vector<KeyEvent> keys,
                        std::int64_t at_us);  // with mutex_ held
  void RunPendingRepositions();               // with mutex_ held
  void PublishLog();                          // with mutex_ held
  void StartedRun();                          // with mutex_ held
  void ApplyInput();                          // with mutex_ held
  void AdvanceTo(std::int64_t target_us);
  void TakeFrame();
  void FeedSound();
  void Deliver(std::int64_t heard_us);
  std::int64_t TimeOf(std::int64_t position) const;
  std::int64_t PositionOf(std::int64_t t_us) const;

  Playback& playback_;
  sound::QueuedAudioStream& stream_;
  FrameSink sink_;

  mutable std::mutex mutex_;         // the playback and everything below (held through a pass)
  std::atomic<bool> paused_{false};  // read by the window without the lock
  // The stream position of script time 0 and the clock's floor: written under mutex_, read by
  // heard_us() without it.
  std::atomic<std::int64_t> zero_position_{0};
  std::int64_t sound_taken_ = 0;  // samples of the run's sound written to the stream
  std::atomic<std::int64_t> floor_us_{INT64_MIN};  // heard_us() reads no earlier (the moment
                                                   // sought last)
  graphics::ShownFrame shown_;                     // the playback's frame as last taken
  std::deque<PendingFrame> frames_;
  std::vector<std::unique_ptr<graphics::ShownFrame>> spare_frames_;
  std::vector<KeyEvent> log_;
  std::vector<std::size_t> held_;  // per virtual key: the index in log_ + 1, or 0

  mutable std::mutex input_mutex_;  // the input queue and the path, so that the window never waits
                                    // for a pass
  std::vector<Input> input_;
  std::unique_ptr<PendingReposition> pending_;  // for the next pass
  std::vector<KeyEvent> published_log_;         // log_ as the last pass left it
  std::string path_;                            // the file loaded last

  std::mutex wake_mutex_;
  std::condition_variable_any wake_cv_;
  bool woken_ = false;
  kernel::VirtualClock* virtual_wall_ = nullptr;
  std::jthread thread_;
};

/// The name `tolp render --key` gives the key of `key` (space, enter, tab, f1 ... f10, a ... z,
/// 0 ... 9); empty when it has none.
std::string KeyEventName(const KeyEvent& key);

}  // namespace tolp
