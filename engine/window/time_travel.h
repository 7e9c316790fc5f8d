// Time travel in the desktop player: seeking, picture steps, sessions, state files and the
// place to resume each presentation, over a timeline that looks ahead on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/option_table.h"
#include "engine/kernel/sha256.h"
#include "engine/runtime/key_schedule.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/session.h"
#include "engine/runtime/timeline.h"
#include "engine/window/resume_store.h"

namespace tolp::window {

/// What time travel needs of the driver that plays the live playback in real time.
struct TravelDriver {
  /// Runs `change` on the live playback between two of the driver's passes (nothing advances
  /// it meanwhile). When `change` returns true it has put the run elsewhere, and the driver goes
  /// on from where the playback stands, with `keys` as the run's key log, the listener hearing
  /// script time `at_us` next (the playback's clock when negative).
  std::function<bool(const std::function<bool(Playback&)>& change,
                     const std::vector<KeyEvent>& keys, std::int64_t at_us)>
      reposition;
  /// Like `reposition`, but done later on the driver's thread, and returning at once; one asked
  /// for later takes the place of one not begun yet. Empty: seeks use `reposition`.
  std::function<void(std::function<bool(Playback&)> change, std::vector<KeyEvent> keys,
                     std::int64_t at_us)>
      reposition_later;
  /// Forgets a `reposition_later` not begun yet and waits for one in progress.
  std::function<void()> drop_repositions;
  /// Runs `look` on the live playback between two passes.
  std::function<void(const std::function<void(const Playback&)>& look)> inspect;
  /// The run's keys so far, as they took effect (a key still down with `Timeline::kHeld`).
  std::function<std::vector<KeyEvent>()> key_log;
  /// The script time the listener hears now.
  std::function<std::int64_t()> position;
};

/// The script options of a table as a command line gives them ("-a1", "-x", "-"), letters in
/// order: what a session records.
std::vector<std::string> OptionTexts(const OptionTable& options);

/// Time travel over one presentation at a time. Open() starts a timeline of the file the live
/// playback has loaded and a thread that runs its look-ahead; every other call is made on one
/// thread (the window's). The live keys are the driver's: SyncKeys() brings the timeline's key
/// log up to the driver's (each seek, save and remember does so first), so that what lies ahead
/// follows the keys pressed.
class TimeTravel {
 public:
  /// How much presentation time one slice of the look-ahead covers.
  static constexpr std::int64_t kSliceUs = 500'000;

  TimeTravel(TravelDriver driver, ResumeStore store);
  ~TimeTravel();
  TimeTravel(const TimeTravel&) = delete;
  TimeTravel& operator=(const TimeTravel&) = delete;

  /// Starts on the presentation the live playback has just loaded from `path` (whose digest is
  /// `digest`) with `options` (the live playback's, which must outlive this). False, with the
  /// reason, when the file cannot be read again or is no longer the one loaded: time travel is
  /// then off until the next Open.
  bool Open(const std::string& path, const kernel::Sha256Digest& digest, const OptionTable& options,
            std::string* error);
  /// Ends the look-ahead and forgets the presentation.
  void Close();
  bool active() const { return timeline_ != nullptr; }

  /// The length once found (-1 while unknown) and how far the look-ahead has got.
  std::int64_t length_us() const;
  std::int64_t looked_ahead_us() const;
  /// The script time the listener hears (0 when nothing is open).
  std::int64_t position_us() const;

  /// Brings the timeline's keys up to the driver's key log.
  void SyncKeys();

  /// Puts the live run at `t_us` (cut to 0 ... the length, when known). Seeking backwards drops
  /// the keys pressed after the target. The picture and the sound go on from there (paused,
  /// when the player was). False with the reason when nothing is open. With the driver's
  /// `reposition_later` the stepping is done on the driver's thread: the call returns at once,
  /// position_us() reads the target until the run is there, and a later seek supersedes one
  /// still on its way.
  bool Seek(std::int64_t t_us, std::string* error);
  /// True while a seek is on its way on the driver's thread.
  bool seeking() const { return landed_serial_.load() != seek_serial_.load(); }
  /// Seeks to the next (`forward`) or the previous picture change from the position; the time
  /// gone to, or -1 (nothing done) when there is none (yet).
  std::int64_t StepPicture(bool forward);

  /// The session so far: the file's name and digest, the script options, the keys, the
  /// position.
  Session CurrentSession();
  /// Writes the session as JSON to `path` (atomically). False with the reason.
  bool SaveSession(const std::string& path, std::string* error);
  /// Writes a state file of the run now with its session to `path` (atomically).
  bool SaveState(const std::string& path, std::string* error);
  /// Opens a state file (the run put where it was saved, with its keys) or a session (its keys
  /// replayed from the start, or from `at_us` when that is not negative), told apart by the
  /// file's first bytes. Refused with the reader's message when the file is damaged, of a newer
  /// format or of another presentation; the run is then untouched.
  bool LoadStateOrSession(const std::string& path, std::int64_t at_us, std::string* error);
  /// Replays a session read already (its keys, from `at_us`; 0 when negative). Refused for
  /// another presentation.
  bool ReplaySession(const Session& session, std::int64_t at_us, std::string* error);

  /// Keeps where the run stands (a state file with its keys) in the resume store. Nothing is
  /// kept for a run at its very start, and a run that has ended is forgotten instead.
  bool Remember();
  /// Where the resume store says this presentation was left (read at Open); -1 when nowhere.
  std::int64_t resume_position_us() const { return resume_at_us_; }
  /// Puts the run where it was left; false when there is nothing to resume or it is refused.
  bool Resume(std::string* error);

  /// The timeline (tests, the benchmark).
  Timeline* timeline() const { return timeline_.get(); }

 private:
  void StartLookAhead();
  void StopLookAhead();
  void WakeLookAhead();
  bool RestoreStateFile(const StateFile& file, std::string* error);
  // Puts the live run at `t_us` with `keys` (the timeline's), through the driver's thread when
  // it can.
  bool MoveLive(std::int64_t t_us, const std::vector<KeyEvent>& keys, std::string* error);
  // Ends a seek on its way (its stepping stops at its next piece) and forgets one not begun.
  void SupersedeSeeks();
  bool WriteAtomically(const std::string& path, const void* data, std::size_t size,
                       std::string* error);

  TravelDriver driver_;
  ResumeStore store_;
  std::unique_ptr<Timeline> timeline_;
  std::string file_name_;  // the presentation's name without its folder
  kernel::Sha256Digest digest_{};
  std::vector<std::string> option_texts_;
  std::vector<KeyEvent> mirrored_;  // the driver's key log as the timeline has it
  std::int64_t resume_at_us_ = -1;
  std::int64_t last_target_us_ = -1;  // the time last sought to
  std::optional<StateFile> resume_;
  // The seeks asked for and the last one that got there (or was superseded on its way): the
  // driver's thread sets landed_serial_.
  std::atomic<std::uint64_t> seek_serial_{0};
  std::atomic<std::uint64_t> landed_serial_{0};

  std::mutex look_mutex_;
  std::condition_variable_any look_cv_;
  bool look_woken_ = false;
  std::jthread look_thread_;
};

}  // namespace tolp::window
