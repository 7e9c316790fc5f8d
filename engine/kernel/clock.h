// The clock seam: time of day and sleeping, with a real and a virtual implementation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace tolp::kernel {

/// Time and sleeping as the engine sees them. Times are microseconds counted from the local
/// midnight of the day the clock started; they advance monotonically and do not wrap at midnight.
class Clock {
 public:
  virtual ~Clock() = default;

  /// Microseconds since the local midnight at which the clock's day began.
  virtual std::int64_t NowMicros() = 0;

  /// Suspends the caller for delay_ms milliseconds; 0 gives up the rest of the time slice.
  /// Ends early on a stop request of `stop`. Returns false when a stop was requested.
  virtual bool Sleep(std::uint32_t delay_ms, std::stop_token stop = {}) = 0;
};

/// The machine's clock: the local time of day read once at construction, then steady time.
class RealClock final : public Clock {
 public:
  RealClock();
  std::int64_t NowMicros() override;
  bool Sleep(std::uint32_t delay_ms, std::stop_token stop = {}) override;

 private:
  std::int64_t start_of_day_us_;
  std::int64_t steady_origin_us_;
};

/// A clock that moves only when someone sleeps on it: by the time asked, or by
/// kYieldMicros for a sleep of 0 ms, so that polling loops make progress. A whole
/// presentation runs on it deterministically and as fast as the processor allows.
class VirtualClock final : public Clock {
 public:
  static constexpr std::int64_t kYieldMicros = 100;
  static constexpr std::int64_t kNoon = 12LL * 3600 * 1000000;

  explicit VirtualClock(std::int64_t start_of_day_us = kNoon);

  std::int64_t NowMicros() override;
  bool Sleep(std::uint32_t delay_ms, std::stop_token stop = {}) override;

  /// Moves the clock forward by delta_us (never backward) and tells the listener.
  void Advance(std::int64_t delta_us);

  /// Called after every advance with the new time, on the thread that advanced the clock.
  /// Used to pull the capture audio device in step with the clock.
  void SetAdvanceListener(std::function<void(std::int64_t now_us)> listener);

 private:
  std::atomic<std::int64_t> now_us_;
  std::mutex listener_mutex_;
  std::function<void(std::int64_t)> listener_;
};

/// Suspends the caller for `duration` of real time, or until a stop is requested of `stop`; a zero
/// duration gives up the rest of the time slice. Returns false when a stop was requested.
bool SleepRealTime(std::chrono::microseconds duration, std::stop_token stop = {});

/// The process-wide clock that the engine uses. Defaults to a RealClock.
Clock& GetClock();

/// Replaces the process-wide clock; nullptr restores the real clock. The caller keeps ownership
/// and must keep the clock alive while it is installed.
void SetClock(Clock* clock);

/// Hundredths of a second since the local midnight of the clock's first day, advancing
/// monotonically (a wait that spans midnight or a change of the system time ends on time).
std::uint32_t ReadClock();

}  // namespace tolp::kernel
