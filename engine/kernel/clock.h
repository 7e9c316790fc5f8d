// The clock seam: the time of day as the engine reads it, with a real and a virtual
// implementation.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tolp::kernel {

/// Time as the engine sees it. Times are microseconds counted from the local midnight of the
/// day the clock started; they advance monotonically and do not wrap at midnight.
class Clock {
 public:
  virtual ~Clock() = default;

  /// Microseconds since the local midnight at which the clock's day began.
  virtual std::int64_t NowMicros() = 0;
};

/// The machine's clock: the local time of day read once at construction, then steady time.
class RealClock final : public Clock {
 public:
  RealClock();
  std::int64_t NowMicros() override;

 private:
  std::int64_t start_of_day_us_;
  std::int64_t steady_origin_us_;
};

/// A clock that moves only when its driver advances it. A whole presentation runs on it
/// deterministically and as fast as the processor allows.
class VirtualClock final : public Clock {
 public:
  /// The step of a zero-length sleep (a yield) on this clock, so that polling loops progress.
  static constexpr std::int64_t kYieldMicros = 100;
  static constexpr std::int64_t kNoon = 12LL * 3600 * 1000000;

  explicit VirtualClock(std::int64_t start_of_day_us = kNoon);

  std::int64_t NowMicros() override;

  /// Moves the clock forward by delta_us (never backward) and tells the listener.
  void Advance(std::int64_t delta_us);
  /// Puts the clock at `now_us` without telling the listener (a restored state's time).
  void SetNow(std::int64_t now_us) { now_us_.store(now_us); }

  /// A sleep of delay_ms on this clock: an advance by that much, or by kYieldMicros for 0 ms.
  void Sleep(std::uint32_t delay_ms) {
    Advance(delay_ms == 0 ? kYieldMicros : static_cast<std::int64_t>(delay_ms) * 1000);
  }

  /// Called after every advance with the new time, on the thread that advanced the clock.
  /// Used to pull the capture audio device in step with the clock.
  void SetAdvanceListener(std::function<void(std::int64_t now_us)> listener);

 private:
  std::atomic<std::int64_t> now_us_;
  std::mutex listener_mutex_;
  std::function<void(std::int64_t)> listener_;
};

/// The clock of the platform in force (the machine's clock by default).
Clock& GetClock();

/// Hundredths of a second since the local midnight of the clock's first day, advancing
/// monotonically (a wait that spans midnight or a change of the system time ends on time).
std::uint32_t ReadClock();

}  // namespace tolp::kernel
