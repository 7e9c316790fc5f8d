// The timeline: the look-ahead's slices, its saved states and picture changes, the key log, and
// seeking a live playback.
#include "engine/runtime/timeline.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "engine/kernel/beep.h"
#include "engine/kernel/error_log.h"

namespace tolp {
namespace {

constexpr std::int64_t kMicros = 1'000'000;
/// A render ends a second after the halt (the sound of the last statements plays out).
constexpr std::int64_t kAfterHaltMicros = 1'000'000;
/// A seek that may be superseded looks again after stepping this much presentation time.
constexpr std::int64_t kSeekPieceUs = 250'000;

/// A digest of the shown frame (indices and palette), to tell a changed frame from the last.
std::uint64_t Digest(const graphics::ShownFrame& frame) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  const std::uint8_t* p = frame.indices.data();
  const std::size_t n = graphics::ShownFrame::kBytes;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  for (const auto& entry : frame.palette) {
    for (const std::uint8_t b : entry) h = (h ^ b) * 0x100000001b3ull;
  }
  return h ^ (h >> 31);
}

}  // namespace

struct Timeline::Quiet {
  struct Log final : kernel::ErrorLog {
    void Append(const char*) override {}
  } log;
  struct Silent final : kernel::Beeper {
    void Beep(int, int) override {}
  } beeper;
};

Timeline::Timeline() = default;
Timeline::~Timeline() = default;

std::int64_t Timeline::FrameTimeUs(std::int64_t k) const {
  return k * kMicros / settings_.frames_per_second;
}

std::int64_t Timeline::HorizonUs() const {
  std::int64_t last = 0;
  for (const KeyEvent& k : keys_) last = std::max(last, k.at_us);
  return last + settings_.horizon_us;
}

int Timeline::Load(const std::uint8_t* data, std::size_t size, const Settings& settings,
                   std::string* error) {
  if (settings.frames_per_second <= 0 || settings.state_interval_us <= 0) {
    if (error) *error = "the frame rate and the interval of the states must be positive";
    return 0;
  }
  std::lock_guard lock(mutex_);
  look_.reset();
  settings_ = settings;
  file_.assign(data, data + size);
  quiet_ = std::make_unique<Quiet>();
  Playback::Settings ps;
  ps.options = settings.options;
  ps.start_of_day_us = settings.start_of_day_us;
  ps.platform.error_log = &quiet_->log;
  ps.platform.beeper = &quiet_->beeper;
  auto look = std::make_unique<Playback>(ps);
  auto bytes = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(1, size));
  if (size > 0) std::memcpy(bytes.get(), data, size);
  if (!look->LoadBytes(std::move(bytes), size)) {
    if (error) *error = "the presentation does not load";
    return 0;
  }
  states_.clear();
  changes_.clear();
  keys_.clear();
  SavedMoment first{look->now_us(), -1, 0, look->SaveState()};
  state_bytes_ = first.state.size();
  states_.push_back(std::move(first));
  looked_ahead_us_ = 0;
  length_us_ = -1;
  done_ = false;
  restart_ = false;
  ++generation_;
  look_index_ = -1;
  look_shown_ = 0;
  look_ = std::move(look);
  WakeLookAhead();
  return 1;
}

void Timeline::WakeLookAhead() {
#ifndef TOLP_NO_THREADS
  work_.notify_all();
#endif
}

#ifndef TOLP_NO_THREADS
bool Timeline::WaitForWork(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return work_.wait(lock, stop, [&] { return look_ && !done_; });
}
#endif

bool Timeline::LookAhead(std::int64_t budget_us) {
  std::vector<std::uint8_t> from;
  std::vector<KeyEvent> keys;
  std::int64_t from_index = 0;
  std::uint64_t from_shown = 0;
  std::int64_t horizon = 0;
  std::uint64_t generation = 0;
  bool restore = false;
  {
    std::lock_guard lock(mutex_);
    if (!look_ || done_) return false;
    generation = generation_;
    horizon = HorizonUs();
    if (restart_) {
      restart_ = false;
      restore = true;
      from = states_.back().state;
      from_index = states_.back().frame;
      from_shown = states_.back().shown;
      keys = keys_;
    }
  }
  if (restore) {
    if (!look_->RestoreState(from, nullptr)) return false;  // a state of its own: cannot fail
    look_->SetKeys(std::move(keys));
    look_index_ = from_index;
    look_shown_ = from_shown;
  }

  // One slice, without the lock: frame time after frame time.
  std::vector<SavedMoment> states;
  std::vector<std::int64_t> changes;
  std::int64_t end_us = -1;
  bool done = false;
  const std::int64_t interval_frames = std::max<std::int64_t>(
      1, settings_.state_interval_us * settings_.frames_per_second / kMicros);
  const std::int64_t slice_end = FrameTimeUs(std::max<std::int64_t>(0, look_index_)) + budget_us;
  std::int64_t reached = FrameTimeUs(std::max<std::int64_t>(0, look_index_));
  for (;;) {
    const std::int64_t k = look_index_ + 1;
    const std::int64_t t = FrameTimeUs(k);
    if (look_->ended()) {
      end_us = look_->halt_us() >= 0 ? look_->halt_us() + kAfterHaltMicros : look_->ran_off_us();
    }
    if (end_us < 0 && t > horizon) {  // an end found by the horizon is looked at to its last
      done = true;
      break;
    }
    look_->AdvanceTo(t);
    look_->TakeAudio();  // nobody listens to the look-ahead
    if (look_->TakeFrame(look_frame_).any() || k == 0) {
      const std::uint64_t shown = Digest(look_frame_);
      if (shown != look_shown_ || k == 0) changes.push_back(t);
      look_shown_ = shown;
    }
    look_index_ = k;
    reached = t;
    if (k > 0 && k % interval_frames == 0) {
      states.push_back(SavedMoment{t, k, look_shown_, look_->SaveState()});
    }
    if (look_->ended()) {
      end_us = look_->halt_us() >= 0 ? look_->halt_us() + kAfterHaltMicros : look_->ran_off_us();
    }
    if (end_us >= 0 && t >= end_us) {
      done = true;
      break;
    }
    if (t >= slice_end) break;
  }

  std::lock_guard lock(mutex_);
  if (generation != generation_) return true;  // the keys changed meanwhile: start again
  for (SavedMoment& s : states) {
    state_bytes_ += s.state.size();
    states_.push_back(std::move(s));
  }
  changes_.insert(changes_.end(), changes.begin(), changes.end());
  looked_ahead_us_ = std::max(looked_ahead_us_, reached);
  if (done) {
    done_ = true;
    length_us_ = end_us;
    if (end_us >= 0) looked_ahead_us_ = end_us;  // the last frame time may lie past it
  }
  Thin();
  return !done_;
}

// Over the bound, the state whose going leaves the shortest gap goes, the oldest of equals: the
// states thin out evenly, the older first (at 2 s apart, every other one from the oldest on,
// then again), so that the longest stretch a seek steps over stays as short as the bound allows.
// The first and the last state stay.
void Timeline::Thin() {
  while (state_bytes_ > settings_.memory_limit_bytes && states_.size() > 2) {
    std::size_t drop = 1;
    std::int64_t shortest = INT64_MAX;
    for (std::size_t i = 1; i + 1 < states_.size(); ++i) {
      const std::int64_t gap = states_[i + 1].at_us - states_[i - 1].at_us;
      if (gap < shortest) {
        shortest = gap;
        drop = i;
      }
    }
    state_bytes_ -= states_[drop].state.size();
    states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

// A change of the log at `t_us`: the look-ahead starts again from the latest state before it
// (also for a key beyond all states: its schedule needs the key), unless the run has ended by
// then, which no key changes.
void Timeline::InvalidateFrom(std::int64_t t_us) {
  if (length_us_ >= 0 && t_us >= length_us_) return;
  while (states_.size() > 1 && states_.back().at_us >= t_us) {
    state_bytes_ -= states_.back().state.size();
    states_.pop_back();
  }
  // The look-ahead starts again from the latest state kept; what it found after it goes.
  const std::int64_t from = states_.back().frame < 0 ? -1 : states_.back().at_us;
  while (!changes_.empty() && changes_.back() > from) changes_.pop_back();
  looked_ahead_us_ = std::max<std::int64_t>(0, from);
  length_us_ = -1;
  done_ = false;
  restart_ = true;
  ++generation_;
  WakeLookAhead();
}

std::int64_t Timeline::length_us() const {
  std::lock_guard lock(mutex_);
  return length_us_;
}

std::int64_t Timeline::looked_ahead_us() const {
  std::lock_guard lock(mutex_);
  return looked_ahead_us_;
}

bool Timeline::looking() const {
  std::lock_guard lock(mutex_);
  return look_ && !done_;
}

void Timeline::AddKey(const KeyEvent& key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(key);
  InvalidateFrom(key.at_us);
}

void Timeline::Press(Playback& live, int virtual_key, unsigned char character, bool down) {
  if (live.paused()) return;
  // After the clock's last step: the keys that were due at it have been applied already.
  const std::int64_t now = live.now_us() + 1;
  std::vector<KeyEvent> keys;
  {
    std::lock_guard lock(mutex_);
    if (virtual_key >= 0) {
      auto held = std::find_if(keys_.rbegin(), keys_.rend(), [&](const KeyEvent& k) {
        return k.virtual_key == virtual_key && k.hold_us == kHeld;
      });
      if (down) {
        if (held != keys_.rend()) return;  // a repeat of a key held
        KeyEvent k;
        k.at_us = now;
        k.hold_us = kHeld;
        k.virtual_key = virtual_key;
        keys_.push_back(k);
        InvalidateFrom(now);
      } else {
        if (held == keys_.rend()) return;
        held->hold_us = LoggedHoldMicros(now - held->at_us);
        InvalidateFrom(now);
      }
    } else if (character != 0 && down) {
      KeyEvent k;
      k.at_us = now;
      k.character = character;
      keys_.push_back(k);
      InvalidateFrom(now);
    } else {
      return;
    }
    keys = keys_;
  }
  live.SetKeys(std::move(keys));
}

void Timeline::CutKeysAfter(std::int64_t t_us) {
  std::lock_guard lock(mutex_);
  std::int64_t first = INT64_MAX;
  std::erase_if(keys_, [&](const KeyEvent& k) {
    if (k.at_us <= t_us) return false;
    first = std::min(first, k.at_us);
    return true;
  });
  if (first != INT64_MAX) InvalidateFrom(first);
}

std::vector<KeyEvent> Timeline::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool Timeline::Seek(Playback& live, std::int64_t t_us, std::string* error,
                    const std::function<bool()>& superseded) {
  std::vector<std::uint8_t> state;
  std::vector<KeyEvent> keys;
  {
    std::lock_guard lock(mutex_);
    if (!look_) {
      if (error) *error = "no presentation is loaded in the timeline";
      return false;
    }
    auto after = std::upper_bound(states_.begin(), states_.end(), t_us,
                                  [](std::int64_t t, const SavedMoment& s) { return t < s.at_us; });
    const SavedMoment& from = after == states_.begin() ? states_.front() : *(after - 1);
    state = from.state;
    keys = keys_;
  }
  const bool paused = live.paused();
  if (!live.RestoreState(state, error)) return false;
  live.SetKeys(std::move(keys));
  if (superseded) {
    // In pieces, so that a later seek need not wait for this one to get there.
    for (std::int64_t to = live.now_us(); to < t_us && !superseded();) {
      to = std::min(t_us, to + kSeekPieceUs);
      live.AdvanceTo(to);
      live.TakeAudio();
    }
  }
  if (!superseded || !superseded()) live.AdvanceTo(t_us);
  live.TakeAudio();  // the sound before the target is not heard
  if (paused) live.SetPaused(true);
  return true;
}

std::int64_t Timeline::NextPictureChange(std::int64_t after_us) const {
  std::lock_guard lock(mutex_);
  auto it = std::upper_bound(changes_.begin(), changes_.end(), after_us);
  return it == changes_.end() ? -1 : *it;
}

std::int64_t Timeline::PreviousPictureChange(std::int64_t before_us) const {
  std::lock_guard lock(mutex_);
  auto it = std::lower_bound(changes_.begin(), changes_.end(), before_us);
  return it == changes_.begin() ? -1 : *(it - 1);
}

std::size_t Timeline::memory_bytes() const {
  std::lock_guard lock(mutex_);
  return state_bytes_ + changes_.capacity() * sizeof(std::int64_t) +
         states_.capacity() * sizeof(SavedMoment) + keys_.capacity() * sizeof(KeyEvent);
}

std::size_t Timeline::state_count() const {
  std::lock_guard lock(mutex_);
  return states_.size();
}

}  // namespace tolp
