// Real and virtual clocks, and the clock of the platform in force.
#include "engine/kernel/clock.h"

#include <chrono>
#include <ctime>

#include "engine/kernel/platform.h"

namespace tolp::kernel {
namespace {

// Gives time in microseconds from the machine or from a counter moved by hand, and passes readers
// on to the clock the platform holds. The real clock samples the local time of day and a steady
// reading once, then adds the steady time elapsed, so later changes of the system time do not move
// it. The virtual clock adds to an atomic counter, then tells its listener.
std::int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t LocalTimeOfDayMicros() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto sub_second =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()) %
      std::chrono::seconds(1);
  return ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000000LL +
         sub_second.count();
}

}  // namespace

RealClock::RealClock()
    : start_of_day_us_(LocalTimeOfDayMicros()), steady_origin_us_(SteadyMicros()) {}

std::int64_t RealClock::NowMicros() {
  return start_of_day_us_ + (SteadyMicros() - steady_origin_us_);
}

VirtualClock::VirtualClock(std::int64_t start_of_day_us) : now_us_(start_of_day_us) {}

std::int64_t VirtualClock::NowMicros() { return now_us_.load(std::memory_order_acquire); }

void VirtualClock::Advance(std::int64_t delta_us) {
  if (delta_us <= 0) return;
  const std::int64_t now = now_us_.fetch_add(delta_us, std::memory_order_acq_rel) + delta_us;
  // The listener runs with this mutex held, so it must not advance this clock or replace the
  // listener itself.
  std::lock_guard lock(listener_mutex_);
  if (listener_) listener_(now);
}

void VirtualClock::SetAdvanceListener(std::function<void(std::int64_t)> listener) {
  std::lock_guard lock(listener_mutex_);
  listener_ = std::move(listener);
}

Clock& GetClock() { return *CurrentPlatform().clock; }

// Noon, 43200000000 microseconds, reads as 4320000.
std::uint32_t ReadClock() { return static_cast<std::uint32_t>(GetClock().NowMicros() / 10000); }

}  // namespace tolp::kernel
