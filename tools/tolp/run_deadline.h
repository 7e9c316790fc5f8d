// A real-time limit for a stepped run: when it passes, the run is asked to stop, so that even
// one long statement (a scan, an image's first decode) ends within its next stop check.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/runtime/playback.h"

namespace tolp::tool {

class RunDeadline {
 public:
  /// Calls `on_pass` (on a thread of its own) once `seconds` of real time have passed, unless
  /// the object has gone by then.
  RunDeadline(std::function<void()> on_pass, double seconds) : on_pass_(std::move(on_pass)) {
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, limit, [this] { return done_; })) {
        passed_.store(true);
        on_pass_();
      }
    });
  }
  /// Asks `playback` to stop once `seconds` of real time have passed.
  RunDeadline(Playback& playback, double seconds)
      : RunDeadline([&playback] { playback.RequestStop(); }, seconds) {}
  ~RunDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  bool passed() const { return passed_.load(); }

 private:
  std::function<void()> on_pass_;
  std::atomic<bool> passed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace tolp::tool
