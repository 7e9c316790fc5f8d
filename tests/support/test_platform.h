// One platform record for tests that change a single service (clock, audio device, beeper) at a
// time, in the order the test needs them.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/kernel/beep.h"
#include "engine/kernel/platform.h"

namespace tolp::testing {

/// A beeper that records every beep (frequency, duration), from any thread.
class RecordingBeeper final : public kernel::Beeper {
 public:
  void Beep(int frequency_hz, int duration_ms) override {
    std::lock_guard lock(mutex);
    beeps.emplace_back(frequency_hz, duration_ms);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return beeps.size();
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> beeps;
};

/// Keeps a platform record installed and re-installs it whenever a service changes; nullptr
/// puts a service back to its default. Use it only while no other ScopedPlatform is installed
/// on top of it.
class TestPlatform {
 public:
  void SetClock(kernel::Clock* clock) {
    Change([&](kernel::Platform& p) { p.clock = clock; });
  }
  void SetAudioDevice(kernel::AudioDevice* device) {
    Change([&](kernel::Platform& p) { p.audio = device; });
  }
  void SetBeeper(kernel::Beeper* beeper) {
    Change([&](kernel::Platform& p) { p.beeper = beeper; });
  }
  void SetErrorLog(kernel::ErrorLog* log) {
    Change([&](kernel::Platform& p) { p.error_log = log; });
  }

 private:
  template <typename F>
  void Change(F change) {
    scope_.reset();
    change(record_);
    scope_.emplace(record_);
  }

  kernel::Platform record_;
  std::optional<kernel::ScopedPlatform> scope_;
};

/// The process's test platform.
inline TestPlatform& Platform() {
  static TestPlatform platform;
  return platform;
}

}  // namespace tolp::testing
