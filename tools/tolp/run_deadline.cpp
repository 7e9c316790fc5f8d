// The one thread that keeps every real-time limit of the process.
#include "tools/tolp/run_deadline.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tolp::tool {

class DeadlineThread {
  using Clock = std::chrono::steady_clock;

 public:
  /// The process's: made on first use, and made afresh in the child of a fork (which has no
  /// thread of its parent's, and may have a copy of its lock taken).
  static DeadlineThread& Current() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { current_.store(nullptr); });
      return true;
    }();
    (void)registered;
    DeadlineThread* current = current_.load();
    if (!current) {
      auto* made = new DeadlineThread;  // lives as long as the process
      if (current_.compare_exchange_strong(current, made)) {
        current = made;
      } else {
        delete made;
      }
    }
    return *current;
  }

  void Add(RunDeadline* d) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      std::thread([this] { Run(); }).detach();
      started_ = true;
    }
    waiting_.push_back(d);
    // The thread is woken only for a limit sooner than the one it waits for (one that has gone
    // since is looked past when it wakes).
    if (d->limit_ < wakes_at_) changed_.notify_all();
  }

  void Remove(RunDeadline* d) {
    std::unique_lock lock(mutex_);
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), d), waiting_.end());
    changed_.wait(lock, [&] { return calling_ != d; });
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (waiting_.empty()) {
        wakes_at_ = Clock::time_point::max();
        changed_.wait(lock);
        continue;
      }
      const auto soonest = std::min_element(
          waiting_.begin(), waiting_.end(),
          [](const RunDeadline* a, const RunDeadline* b) { return a->limit_ < b->limit_; });
      RunDeadline* d = *soonest;
      if (Clock::now() < d->limit_) {
        // A copy: the wait reads its time again after waking, and the limit may have gone by
        // then (it is only looked at under the lock).
        wakes_at_ = d->limit_;
        const Clock::time_point until = d->limit_;
        changed_.wait_until(lock, until);
        continue;
      }
      waiting_.erase(soonest);
      calling_ = d;
      d->passed_.store(true);
      lock.unlock();
      d->on_pass_();
      lock.lock();
      calling_ = nullptr;
      changed_.notify_all();
    }
  }

  static inline std::atomic<DeadlineThread*> current_{nullptr};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RunDeadline*> waiting_;
  RunDeadline* calling_ = nullptr;  // whose on_pass runs now, outside the lock
  Clock::time_point wakes_at_ = Clock::time_point::max();  // when the thread looks again
  bool started_ = false;
};

RunDeadline::RunDeadline(std::function<void()> on_pass, double seconds)
    : on_pass_(std::move(on_pass)),
      limit_(std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(seconds))) {
  DeadlineThread::Current().Add(this);
}

RunDeadline::~RunDeadline() { DeadlineThread::Current().Remove(this); }

}  // namespace tolp::tool
