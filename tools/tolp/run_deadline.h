// A real-time limit for a stepped run: when it passes, the run is asked to stop, so that even
// one long statement (a scan, an image's first decode) ends within its next stop check.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "engine/runtime/playback.h"

namespace tolp::tool {

/// The limits of a process are all kept by one thread of the tool's, made on first use (and
/// again in a child after a fork): making and joining a thread for each limit would cost more
/// than a short run itself.
class RunDeadline {
 public:
  /// Calls `on_pass` (on the limits' thread) once `seconds` of real time have passed, unless
  /// the object has gone by then. `on_pass` must not make or end a RunDeadline.
  RunDeadline(std::function<void()> on_pass, double seconds);
  /// Asks `playback` to stop once `seconds` of real time have passed.
  RunDeadline(Playback& playback, double seconds)
      : RunDeadline([&playback] { playback.RequestStop(); }, seconds) {}
  /// Once it returns, `on_pass` is not running and will not be called.
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  bool passed() const { return passed_.load(); }

 private:
  friend class DeadlineThread;

  std::function<void()> on_pass_;
  std::chrono::steady_clock::time_point limit_;
  std::atomic<bool> passed_{false};
};

}  // namespace tolp::tool
