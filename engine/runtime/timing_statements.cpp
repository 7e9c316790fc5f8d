// Timing statements: the time scale, the timer reset and timed waits.
#include <cmath>

#include "engine/kernel/clock.h"
#include "engine/runtime/evaluator.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"

namespace tolp {
namespace {
// The next look at a timer whose scale gives no deadline: every hundredth of a second.
constexpr std::int64_t kOddScalePollMicros = 10000;
}  // namespace

// A wait of n units lasts until elapsed x time_scale (elapsed in hundredths of a second since
// the reset) reaches n x 100. The product is truncated with saturation, so a scale that is no
// positive finite number (kept as the header gave it) still gives a defined result: NaN counts
// as 0 (the wait then ends only on a stop), a negative product wraps to a large count.
bool TimerReached(const WorkArea& wa, std::uint32_t goal) {
  const std::uint32_t elapsed = ReadRunClock(wa) - wa.interp.timer_start;
  const double product = static_cast<double>(elapsed) * static_cast<double>(wa.file.time_scale);
  const auto scaled = static_cast<std::uint32_t>(SaturatingTruncate(product));
  return goal <= scaled;
}

std::int64_t TimerDeadlineMicros(const WorkArea& wa, std::uint32_t goal) {
  const std::int64_t now = RunClock(wa).NowMicros();
  const double scale = static_cast<double>(wa.file.time_scale);
  if (!(scale > 0) || !std::isfinite(scale)) return now + kOddScalePollMicros;
  const auto reaches = [&](std::uint64_t e) {
    return static_cast<std::uint64_t>(SaturatingTruncate(static_cast<double>(e) * scale)) >= goal;
  };
  const double estimate = std::ceil(static_cast<double>(goal) / scale);
  if (!(estimate < 4294967296.0)) return now + kOddScalePollMicros * 100;
  // The fewest hundredths since the reset that reach the goal, as the wait computes it.
  auto e = static_cast<std::uint64_t>(estimate);
  while (e > 0 && reaches(e - 1)) --e;
  while (!reaches(e)) ++e;
  const std::uint32_t reading = static_cast<std::uint32_t>(now / 10000);
  const std::uint32_t elapsed = reading - wa.interp.timer_start;
  if (e <= elapsed) return now;
  return (static_cast<std::int64_t>(now / 10000) + static_cast<std::int64_t>(e - elapsed)) * 10000;
}

bool WaitElapsed(WorkArea& wa, std::int32_t count) {
  if (count < 0) return true;
  const std::uint32_t goal = static_cast<std::uint32_t>(count) * 100u;
  if (TimerReached(wa, goal)) return true;
  wa.interp.wait = Wait{};
  wa.interp.wait.kind = WaitKind::kTimer;
  wa.interp.wait.goal = goal;
  return false;
}

namespace {

// The "c" right behind a count that has been waited for: taken, and the timer is reset next.
bool ChainFollows(WorkArea& wa) {
  if (ToLowerAscii(PeekRaw(wa)) != 'c') return false;
  TakeRaw(wa);
  return true;
}

// The timer reset and the waits chained behind it: "tc" [count ["c" count ...]]. Returns at
// the end of the statement or at a wait that is not over yet (which ResumeTimedWait goes on
// from).
void ResetAndWait(WorkArea& wa) {
  for (;;) {
    wa.interp.timer_start = ReadRunClock(wa);
    if (IsScriptSpace(PeekRaw(wa))) return;
    if (!WaitElapsed(wa, EvalValue(wa))) return;
    if (!ChainFollows(wa)) return;
  }
}

}  // namespace

// A timed wait that is over: a "c" behind its count resets the timer (and may wait again).
void ResumeTimedWait(WorkArea& wa) {
  if (ChainFollows(wa)) ResetAndWait(wa);
}

namespace statements {

// "co" "unt" n: n time units per second, n below 1 counting as 1. The timer is not reset.
void SetTimeScale(WorkArea& wa) {
  std::int32_t n = EvalValue(wa);
  if (n < 1) n = 1;
  wa.file.time_scale = static_cast<float>(n);
}

// "tc" [count ["c" ...]]: resets the timer, and waits when a count follows directly.
void ResetTimer(WorkArea& wa) { ResetAndWait(wa); }

// "t" count ["c" ...]: waits until count units after the last reset; a "c" behind the count
// resets the timer then (and may wait again).
void TimedWait(WorkArea& wa) {
  if (WaitElapsed(wa, EvalValue(wa))) ResumeTimedWait(wa);
}

}  // namespace statements
}  // namespace tolp
