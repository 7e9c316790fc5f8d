// Keys pressed and released at given times, for a run stepped on a virtual clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/kernel/keyboard.h"

namespace tolp {

/// How long a key given without its hold is held: 0.1 s.
inline constexpr std::int64_t kDefaultKeyHoldMicros = 100000;

/// The hold a live key is logged with when it was down for `held_us`: a tap shorter than a key
/// given without its hold is held that long, so that a script that tests the keys between its
/// waits sees it, in the live run and in every replay alike (the desktop and the web player).
inline constexpr std::int64_t LoggedHoldMicros(std::int64_t held_us) {
  return held_us < kDefaultKeyHoldMicros ? kDefaultKeyHoldMicros : held_us;
}

/// One key event of a stepped run: pressed at `at_us` (script time), released `hold_us` later.
struct KeyEvent {
  std::int64_t at_us = 0;
  std::int64_t hold_us = kDefaultKeyHoldMicros;
  int virtual_key = -1;         // space, enter, tab, f1-f10: the key-state index; -1: none
  unsigned char character = 0;  // a-z, 0-9: the typed character; 0: none
};

/// Applies key events to a keyboard input as the clock passes their times.
class KeySchedule {
 public:
  /// The hold of a key whose release is not known yet (a live key held down).
  static constexpr std::int64_t kHeld = INT64_MAX / 4;

  void Add(const KeyEvent& key) {
    keys_.push_back(key);
    state_.push_back({});
  }
  /// Gives key `index` its release at `release_us` (at least 1 µs after its press).
  void SetRelease(std::size_t index, std::int64_t release_us) {
    if (index >= keys_.size()) return;
    keys_[index].hold_us = std::max<std::int64_t>(1, release_us - keys_[index].at_us);
  }

  /// Applies every press due at `now_us` and every release due whose press came in an earlier
  /// call, so that a key is down for at least one key test even when one advance of the clock
  /// jumps over its whole hold.
  /// The earliest script time from which an Apply may change something (a press not applied
  /// yet, or the release of a key that is down); INT64_MAX when nothing is left.
  std::int64_t NextChangeUs() const {
    std::int64_t next = INT64_MAX;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const KeyEvent& k = keys_[i];
      if (state_[i].phase == Phase::kWaiting) next = std::min(next, k.at_us);
      if (state_[i].phase == Phase::kDown) next = std::min(next, k.at_us + k.hold_us);
    }
    return next;
  }

  void Apply(kernel::KeyboardInput& input, std::int64_t now_us) {
    ++batch_;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const KeyEvent& k = keys_[i];
      State& s = state_[i];
      if (s.phase == Phase::kWaiting && k.at_us <= now_us) {
        if (k.virtual_key >= 0) input.SetKeyDown(k.virtual_key, true);
        if (k.character) input.TypeCharacter(k.character);
        s.phase = Phase::kDown;
        s.batch = batch_;
      }
      if (s.phase == Phase::kDown && k.at_us + k.hold_us <= now_us && s.batch != batch_) {
        if (k.virtual_key >= 0) input.SetKeyDown(k.virtual_key, false);
        s.phase = Phase::kDone;
      }
    }
  }

  /// Where each key is: waiting for its press, down, or done (pressed and released).
  enum class Phase : std::uint8_t { kWaiting, kDown, kDone };
  struct State {
    Phase phase = Phase::kWaiting;
    std::uint64_t batch = 0;  // the Apply call that pressed it
  };
  const std::vector<KeyEvent>& keys() const { return keys_; }
  const std::vector<State>& states() const { return state_; }
  std::uint64_t batch() const { return batch_; }
  /// Replaces the schedule with one saved from keys(), states() and batch().
  void Restore(std::vector<KeyEvent> keys, std::vector<State> states, std::uint64_t batch) {
    keys_ = std::move(keys);
    state_ = std::move(states);
    batch_ = batch;
  }

 private:
  std::vector<KeyEvent> keys_;
  std::vector<State> state_;
  std::uint64_t batch_ = 0;
};

}  // namespace tolp
