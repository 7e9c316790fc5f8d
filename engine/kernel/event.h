// An event that wakes a waiting thread: post, wait with a time-out, reset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tolp::kernel {

/// A manual-reset event. A post ends a current or the next wait; a wait also ends after its
/// time-out; reset makes the next wait block again. Waits use real time. (A thread that must
/// also end on a stop request posts the event from its stop callback.)
class Event {
 public:
  void Post() {
    {
      std::lock_guard lock(mutex_);
      posted_ = true;
    }
    cv_.notify_all();
  }

  /// Returns true when the event was posted, false on time-out.
  bool Wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return posted_; });
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    posted_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool posted_ = false;
};

}  // namespace tolp::kernel
