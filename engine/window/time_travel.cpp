// Time travel in the desktop player: the look-ahead thread, seeks and picture steps through the
// driver, the key log kept in step, sessions, state files and the resume store.
#include "engine/window/time_travel.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/kernel/clock.h"
#include "engine/kernel/file_read.h"
#include "engine/runtime/key_press.h"
#include "engine/window/player_texts.h"

namespace tolp::window {
namespace {

/// A session or state file larger than this is none the player wrote.
constexpr std::uint64_t kMaxTravelFileBytes = std::uint64_t{512} << 20;
/// A run that has not got this far is not worth resuming.
constexpr std::int64_t kMinRememberedUs = 1'000'000;

// The hold time is part of the comparison on purpose: a key logged as still held and the same key
// after its release differ here, which is how SyncKeys() notices the release.
bool SameKey(const KeyEvent& a, const KeyEvent& b) {
  return a.at_us == b.at_us && a.hold_us == b.hold_us && a.virtual_key == b.virtual_key &&
         a.character == b.character;
}

// For the refusal messages: "-a1" and "-x" become "-a1 -x", and an empty list reads "none".
std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "" : " ") + t;
  return all.empty() ? std::string("none") : all;
}

// Open() reads the presentation through this as well, so the size limit of 512 MiB holds for it
// too. On failure `out` is left as it was.
bool ReadBounded(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError why;
  if (!kernel::ReadWholeRegularFile(path, kMaxTravelFileBytes, data, size, &why)) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  out.assign(data.get(), data.get() + size);
  return true;
}

}  // namespace

std::vector<std::string> OptionTexts(const OptionTable& options) {
  std::vector<std::string> texts;
  // Entry 0 stands for a lone "-"; the letters are looked up by their character code.
  if (options.entries[0] == 1) texts.emplace_back("-");
  for (int letter = 'a'; letter <= 'z'; ++letter) {
    const std::intptr_t entry = options.entries[static_cast<std::size_t>(letter)];
    if (entry == 0) continue;
    std::string text = "-";
    text += static_cast<char>(letter);
    // An entry of 0 means the option is absent and -1 that it was given without a value. Anything
    // else is a pointer to the value's text, so 'a' pointing at "1" gives "-a1".
    if (entry != -1) text += reinterpret_cast<const char*>(entry);
    texts.push_back(std::move(text));
  }
  return texts;
}

TimeTravel::TimeTravel(TravelDriver driver, ResumeStore store)
    : driver_(std::move(driver)), store_(std::move(store)) {}

// Close() calls the driver's drop_repositions, so whatever the hooks refer to must still be alive
// here.
TimeTravel::~TimeTravel() { Close(); }

bool TimeTravel::Open(const std::string& path, const kernel::Sha256Digest& digest,
                      const OptionTable& options, std::string* error) {
  // Closing comes before anything that can fail, so a failed Open() leaves no timeline and the
  // other calls see time travel as off.
  Close();
  std::vector<std::uint8_t> bytes;
  if (!ReadBounded(path, bytes, error)) return false;
  // The file read again must be the one the live playback loaded.
  if (kernel::Sha256(bytes.data(), bytes.size()) != digest) {
    if (error) *error = path + ": the file changed since it was loaded";
    return false;
  }
  // Built in a local and handed over only once loaded; timeline_ being set is what active()
  // reports.
  auto timeline = std::make_unique<Timeline>();
  Timeline::Settings settings;
  settings.options = options;
  if (!timeline->Load(bytes.data(), bytes.size(), settings, error)) return false;
  timeline_ = std::move(timeline);
  file_name_ = QFileInfo(QFile::decodeName(path.c_str())).fileName().toStdString();
  digest_ = digest;
  option_texts_ = OptionTexts(options);
  mirrored_.clear();
  last_target_us_ = -1;

  // Where this file was left, if the store has it and it still fits.
  resume_.reset();
  resume_at_us_ = -1;
  StateFile kept;
  // The store hands the kept bytes to this check, which parses them into `kept` as it goes. `kept`
  // may be half filled after a refusal, so it is used only when an entry came back. digest_ has to
  // be set before this call.
  const auto entry =
      store_.Get(Sha256Hex(digest), [&](std::span<const std::uint8_t> b, std::string* why) {
        return ReadStateFile(b, kept, why) && StateFileIsOf(kept, digest_, why);
      });
  // A state saved under other script options is not offered, just as RestoreStateFile() would
  // refuse it.
  if (entry && kept.session.script_options == option_texts_) {
    resume_at_us_ = kept.session.position_us.value_or(-1);
    if (resume_at_us_ > 0) resume_ = std::move(kept);
  }
  // Brings the two resume fields back in step: a kept position of 0, for instance, gives no offer
  // and must read as -1.
  if (!resume_) resume_at_us_ = -1;
  StartLookAhead();
  return true;
}

void TimeTravel::Close() {
  // The order matters. A seek on the driver's thread and the look-ahead thread both use the
  // timeline through a plain pointer, so both have to be finished before it is destroyed.
  SupersedeSeeks();
  StopLookAhead();
  timeline_.reset();
  resume_.reset();
  resume_at_us_ = -1;
  mirrored_.clear();
}

void TimeTravel::StartLookAhead() {
  // Written without the lock because no look-ahead thread runs at this point; Open() has closed
  // the previous one.
  look_woken_ = false;
  look_thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Works in slices of half a second of presentation time, so a stop request is noticed
      // between two slices.
      if (timeline_->LookAhead(kSliceUs)) continue;
      // Nothing left until a key changes what lies ahead.
      std::unique_lock lock(look_mutex_);
      // The flag keeps a wake-up that arrives while LookAhead() is still running: the wait then
      // returns at once. Passing the stop token lets request_stop() end the wait too.
      look_cv_.wait(lock, stop, [this] { return look_woken_; });
      look_woken_ = false;
    }
  });
}

void TimeTravel::StopLookAhead() {
  // Not joinable when nothing was opened or the thread has been stopped already, which makes
  // repeated calls harmless.
  if (!look_thread_.joinable()) return;
  look_thread_.request_stop();
  look_thread_.join();
}

void TimeTravel::WakeLookAhead() {
  {
    std::lock_guard lock(look_mutex_);
    look_woken_ = true;
  }
  look_cv_.notify_all();
}

std::int64_t TimeTravel::length_us() const { return timeline_ ? timeline_->length_us() : -1; }

std::int64_t TimeTravel::looked_ahead_us() const {
  return timeline_ ? timeline_->looked_ahead_us() : 0;
}

std::int64_t TimeTravel::position_us() const {
  if (!timeline_ || !driver_.position) return 0;
  // On its way there: the target stands for the moment (the driver is busy stepping).
  if (seeking()) return last_target_us_;
  // Example: after a seek to 2,000,000 the driver may report 1,999,978. That is less than 100
  // away, so 2,000,000 is returned, and StepPicture() does not take the change it stands on for a
  // later one.
  const std::int64_t heard = driver_.position();
  // The stream counts whole samples: a moment sought to reads back within a sample of it.
  if (last_target_us_ >= 0 && std::abs(heard - last_target_us_) < 100) {
    return last_target_us_;
  }
  return std::max<std::int64_t>(heard, 0);
}

void TimeTravel::SyncKeys() {
  // A seek on its way puts its own keys in the driver's log.
  if (!timeline_ || !driver_.key_log || seeking()) return;
  const std::vector<KeyEvent> log = driver_.key_log();
  std::size_t same = 0;
  // Finds the length of the common beginning of the driver's log and the copy the timeline has;
  // only what follows it needs work.
  while (same < log.size() && same < mirrored_.size() && SameKey(log[same], mirrored_[same]))
    ++same;
  if (same == log.size() && same == mirrored_.size()) return;
  if (same < mirrored_.size()) {
    // A key changed (its release came) or went: what was pressed from its time on is given
    // again.
    const std::int64_t from = mirrored_[same].at_us;
    // One less than `from`, so that the key at `from` itself is cut as well. Example: a key at
    // 3,000,000 gets its release, the cut is made after 2,999,999, and every logged key from
    // 3,000,000 on is added again.
    timeline_->CutKeysAfter(from - 1);
    for (const KeyEvent& k : log) {
      if (k.at_us >= from) timeline_->AddKey(k);
    }
  } else {
    // The old copy is a pure beginning of the log, so the new keys are appended and nothing
    // already looked ahead is cut.
    for (std::size_t i = same; i < log.size(); ++i) timeline_->AddKey(log[i]);
  }
  mirrored_ = log;
  WakeLookAhead();
}

bool TimeTravel::Seek(std::int64_t t_us, std::string* error) {
  if (!timeline_ || !driver_.reposition) {
    if (error) *error = "nothing to seek in";
    return false;
  }
  // Has to come first: the keys are read back from the timeline below, and one pressed since the
  // last sync would otherwise be lost from the live run.
  SyncKeys();
  const std::int64_t length = timeline_->length_us();
  t_us = std::max<std::int64_t>(t_us, 0);
  if (length >= 0) t_us = std::min(t_us, length);
  // Going back: what was pressed after the target did not happen in the new course.
  if (t_us < position_us()) timeline_->CutKeysAfter(t_us);
  const std::vector<KeyEvent> keys = timeline_->keys();
  if (!MoveLive(t_us, keys, error)) return false;
  mirrored_ = keys;
  WakeLookAhead();
  return true;
}

bool TimeTravel::MoveLive(std::int64_t t_us, const std::vector<KeyEvent>& keys,
                          std::string* error) {
  // Without the later hook the move happens inside this call, and a failed one leaves
  // last_target_us_ alone.
  if (!driver_.reposition_later) {
    const bool moved = driver_.reposition(
        [&](Playback& live) { return timeline_->Seek(live, t_us, error); }, keys, t_us);
    if (!moved) return false;
    last_target_us_ = t_us;
    return true;
  }
  // Raising the serial makes seeking() true and also tells an older seek that is still stepping to
  // give up, since its own serial no longer matches.
  const std::uint64_t serial = ++seek_serial_;
  Timeline* timeline = timeline_.get();
  driver_.reposition_later(
      [this, timeline, t_us, serial](Playback& live) {
        std::string why;
        const bool moved = timeline->Seek(live, t_us, &why,
                                          [this, serial] { return seek_serial_.load() != serial; });
        if (!moved) std::fprintf(stderr, "tolp: cannot seek: %s\n", why.c_str());
        // Set after a failure too, so that seeking() does not stay true for ever. A superseded
        // seek stores its old number, which still differs from seek_serial_, and the newer seek
        // goes on counting as under way.
        landed_serial_.store(serial);
        return moved;
      },
      keys, t_us);
  last_target_us_ = t_us;
  return true;
}

void TimeTravel::SupersedeSeeks() {
  // First the new serial makes a running seek stop, then the drop waits for it, and only then is
  // the serial marked as landed. Marking it earlier would let the finishing seek overwrite it with
  // its older number and leave seeking() stuck at true.
  const std::uint64_t serial = ++seek_serial_;
  if (driver_.drop_repositions) driver_.drop_repositions();
  landed_serial_.store(serial);
}

std::int64_t TimeTravel::StepPicture(bool forward) {
  if (!timeline_) return -1;
  const std::int64_t at = position_us();
  const std::int64_t to =
      forward ? timeline_->NextPictureChange(at) : timeline_->PreviousPictureChange(at);
  // A negative time means no such change is known, which for a forward step may only be because
  // the look-ahead has not got there yet.
  if (to < 0) return -1;
  return Seek(to, nullptr) ? to : -1;
}

Session TimeTravel::CurrentSession() {
  SyncKeys();
  Session s;
  s.file_name = file_name_;
  s.sha256 = digest_;
  s.script_options = option_texts_;
  s.start_of_day_us = kernel::VirtualClock::kNoon;
  s.position_us = position_us();
  for (const KeyEvent& k : mirrored_) {
    KeyPress p;
    p.at_us = k.at_us;
    // A key still down has held until now.
    p.hold_us = k.hold_us == Timeline::kHeld ? s.position_us.value_or(0) - k.at_us : k.hold_us;
    // Example: a key pressed at 4,000,000 and still down at 4,600,000 is recorded with a hold of
    // 600,000. The lower limit of 1 covers a key pressed at or after the position read.
    p.hold_us = std::max<std::int64_t>(p.hold_us, 1);
    p.virtual_key = k.virtual_key;
    p.character = k.character;
    p.name = KeyNameOf(k);
    // A key without a name is left out of the session.
    if (!p.name.empty()) s.keys.push_back(std::move(p));
  }
  return s;
}

bool TimeTravel::WriteAtomically(const std::string& path, const void* data, std::size_t size,
                                 std::string* error) {
  QSaveFile file(QFile::decodeName(path.c_str()));
  // Until commit() succeeds, a file already at `path` keeps its old content.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(static_cast<const char*>(data), qint64(size)) != qint64(size) || !file.commit()) {
    if (error) *error = path + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

bool TimeTravel::SaveSession(const std::string& path, std::string* error) {
  if (!timeline_) {
    if (error) *error = "no presentation is playing";
    return false;
  }
  std::string text;
  if (!WriteSession(CurrentSession(), text, error)) return false;
  return WriteAtomically(path, text.data(), text.size(), error);
}

bool TimeTravel::SaveState(const std::string& path, std::string* error) {
  if (!timeline_ || !driver_.inspect) {
    if (error) *error = "no presentation is playing";
    return false;
  }
  Session session = CurrentSession();
  std::vector<std::uint8_t> state;
  driver_.inspect([&](const Playback& live) { state = live.SaveState(); });
  // An empty state is the playback's way of saying that it cannot be saved at this moment.
  if (state.empty()) {
    if (error) *error = "the run cannot be saved now";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!WriteStateFile(session, state, bytes, error)) return false;
  return WriteAtomically(path, bytes.data(), bytes.size(), error);
}

bool TimeTravel::RestoreStateFile(const StateFile& file, std::string* error) {
  if (file.session.script_options != option_texts_) {
    if (error) {
      *error = "this state was saved with other script options (" +
               Joined(file.session.script_options) + ")";
    }
    return false;
  }
  std::vector<KeyEvent> keys;
  for (const KeyPress& k : file.session.keys) keys.push_back(k.event());
  // A seek still waiting would otherwise run after the restore and carry the run away again.
  SupersedeSeeks();
  const bool moved = driver_.reposition(
      [&](Playback& live) {
        if (!live.RestoreState(file.state, error)) return false;
        // A key still down when the state was saved is released as the session says.
        live.SetKeys(keys);
        return true;
      },
      keys, file.session.position_us.value_or(-1));
  if (!moved) return false;
  // Times start at 0, so cutting after -1 empties the log. The timeline is changed only after the
  // live run has accepted the state, so a refused file leaves its keys alone.
  timeline_->CutKeysAfter(-1);
  for (const KeyEvent& k : keys) timeline_->AddKey(k);
  mirrored_ = keys;
  last_target_us_ = file.session.position_us.value_or(-1);
  WakeLookAhead();
  return true;
}

bool TimeTravel::ReplaySession(const Session& session, std::int64_t at_us, std::string* error) {
  if (!timeline_) {
    if (error) *error = "no presentation is playing";
    return false;
  }
  if (!SessionIsOf(session, digest_, error)) return false;
  if (session.script_options != option_texts_) {
    if (error) {
      *error = "this session was recorded with other script options (" +
               Joined(session.script_options) + ")";
    }
    return false;
  }
  SyncKeys();
  timeline_->CutKeysAfter(-1);
  for (const KeyPress& k : session.keys) timeline_->AddKey(k.event());
  // The driver's log is the session's from here on.
  mirrored_ = timeline_->keys();
  const std::int64_t to = std::max<std::int64_t>(at_us, 0);
  // Goes to MoveLive() directly because Seek() would take a target behind the current position as
  // going back and cut the session's keys after it.
  if (!MoveLive(to, mirrored_, error)) return false;
  WakeLookAhead();
  return true;
}

bool TimeTravel::LoadStateOrSession(const std::string& path, std::int64_t at_us,
                                    std::string* error) {
  if (!timeline_) {
    if (error) *error = "no presentation is playing";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadBounded(path, bytes, error)) return false;
  if (LooksLikeStateFile(bytes)) {
    StateFile file;
    if (!ReadStateFile(bytes, file, error) || !StateFileIsOf(file, digest_, error)) return false;
    if (!RestoreStateFile(file, error)) return false;
    // A negative time leaves the run where the state was saved. Otherwise Seek() applies its usual
    // rule, and going back from there drops the keys in between.
    return at_us < 0 || Seek(at_us, error);
  }
  Session session;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!ReadSession(text, session, error)) return false;
  return ReplaySession(session, at_us, error);
}

bool TimeTravel::Remember() {
  if (!timeline_ || !driver_.inspect) return false;
  const std::string hex = Sha256Hex(digest_);
  Session session = CurrentSession();
  std::vector<std::uint8_t> state;
  bool ended = false;
  std::int64_t now = 0;
  // Whether the run has ended, its clock and its state are taken in a single look, so they belong
  // to the same moment.
  driver_.inspect([&](const Playback& live) {
    ended = live.ended();
    now = live.now_us();
    if (!ended && now >= kMinRememberedUs) state = live.SaveState();
  });
  if (ended) {
    // Played to its end: next time it starts from the beginning.
    store_.Forget(hex);
    return false;
  }
  // Covers both a run under one second and one that cannot be saved now; an entry already in the
  // store is not touched.
  if (state.empty()) return false;
  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!WriteStateFile(session, state, bytes, &why)) {
    std::fprintf(stderr, "tolp: where %s was left is not kept: %s\n", file_name_.c_str(),
                 why.c_str());
    return false;
  }
  return store_.Put(hex, bytes);
}

bool TimeTravel::Resume(std::string* error) {
  if (!timeline_ || !resume_) {
    if (error) *error = "nothing to resume";
    return false;
  }
  // Taken out before the attempt, so the offer is good for one try: after a refusal there is
  // nothing to resume until the next Open().
  const StateFile file = std::move(*resume_);
  resume_.reset();
  resume_at_us_ = -1;
  return RestoreStateFile(file, error);
}

}  // namespace tolp::window
