// A real-time limit for a stepped run: when it passes, the run's stop request is set, so that
// even one long statement (a scan, an image's first decode) ends within its next stop check.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolp::tool {

class RunDeadline {
 public:
  /// Sets `stop` once `seconds` of real time have passed (unless the object has gone by then).
  RunDeadline(std::atomic<bool>& stop, double seconds) : stop_(stop) {
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, limit, [this] { return done_; })) {
        passed_.store(true);
        stop_.store(true);
      }
    });
  }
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
  std::atomic<bool>& stop_;
  std::atomic<bool> passed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace tolp::tool
