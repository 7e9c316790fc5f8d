// The interpreter loop as a step function: statements, their resumed waits, the hand-over and
// the pacing; and stopping a run.
#include "engine/runtime/interpreter.h"

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/statements.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"

namespace tolp {
namespace {

constexpr std::uint32_t kPaceAfterStatements = 512;  // a pause after every 513th statement
constexpr std::uint32_t kPaceMs = 10;
constexpr std::int64_t kTimerPollMicros = 1000;
constexpr std::int64_t kHaltedIdleMicros = 100000;

StepResult Waiting(const Wait& wait) { return StepResult{StepResult::kWait, wait}; }

StepResult Sleep(WorkArea& wa, std::uint32_t ms, SleepFor sleep_for) {
  wa.interp.wait = Wait{};
  wa.interp.wait.kind = WaitKind::kSleep;
  wa.interp.wait.sleep_ms = ms;
  wa.interp.wait.sleep_for = sleep_for;
  return Waiting(wa.interp.wait);
}

// The pacing count after a statement (and its hand-over).
StepResult Pace(WorkArea& wa) {
  if (++wa.interp.pacing_count > kPaceAfterStatements) {
    wa.interp.pacing_count = 0;
    return Sleep(wa, kPaceMs, SleepFor::kPacing);
  }
  return StepResult{};
}

// After a statement has ended: a changed picture or palette is handed over and the display
// side woken, then the loop gives up its time slice; then the pacing.
StepResult FinishStatement(WorkArea& wa) {
  if (!StopRequested(wa) && graphics::HandOverFrame(wa.graphics)) {
    wa.display.blit_request.store(1, std::memory_order_release);
    wa.display.draw_event.Post();
    return Sleep(wa, 0, SleepFor::kHandOver);
  }
  return Pace(wa);
}

}  // namespace

std::int64_t VirtualPollMicros(const Wait& wait) {
  switch (wait.kind) {
    case WaitKind::kSleep:
      return wait.sleep_ms == 0 ? kernel::VirtualClock::kYieldMicros
                                : static_cast<std::int64_t>(wait.sleep_ms) * 1000;
    case WaitKind::kTimer:
      return kTimerPollMicros;
    case WaitKind::kChannels:
      return kernel::VirtualClock::kYieldMicros;
    case WaitKind::kNone:
      break;
  }
  return kHaltedIdleMicros;
}

bool ResumeStatementWait(WorkArea& wa) {
  Wait& wait = wa.interp.wait;
  switch (wait.kind) {
    case WaitKind::kTimer:
      if (!TimerReached(wa, wait.goal)) return false;
      wait = Wait{};
      ResumeTimedWait(wa);
      return wait.kind == WaitKind::kNone;
    case WaitKind::kChannels:
      if (wait.mask & sound::PlayingChannels(wa.mixer)) return false;
      wait = Wait{};
      return true;
    case WaitKind::kSleep:
    case WaitKind::kNone:
      break;
  }
  return true;
}

StepResult InterpreterStep(WorkArea& wa) {
  Wait& wait = wa.interp.wait;
  switch (wait.kind) {
    case WaitKind::kSleep: {
      // The driver has slept: what follows the sleep.
      const SleepFor sleep_for = wait.sleep_for;
      wait = Wait{};
      if (sleep_for == SleepFor::kHandOver) return Pace(wa);
      return StepResult{};
    }
    case WaitKind::kTimer:
    case WaitKind::kChannels:
      if (!ResumeStatementWait(wa)) return Waiting(wait);
      return FinishStatement(wa);
    case WaitKind::kNone:
      break;
  }
  if (wa.interp.halted != 0) return StepResult{StepResult::kHalted, {}};
  const ScriptPos statement = wa.interp.script_cursor;
  ExecuteStatement(wa);
  StepResult result = wait.kind != WaitKind::kNone ? Waiting(wait) : FinishStatement(wa);
  result.statement = statement;
  return result;
}

void BeginRun(WorkArea& wa, bool settle) {
  wa.run.stop_requested.store(false);
  wa.interp.pacing_count = 0;
  wa.interp.wait = Wait{};
  if (settle) Sleep(wa, sound::kSettleDelayMs, SleepFor::kSettle);
  wa.run.running.store(1);
}

void StopRun(WorkArea& wa) {
  Run& run = wa.run;
  run.stop_requested.store(true);
  run.running.store(0);
  wa.interp.wait = Wait{};
  // Sound closes before any sample data goes, since the mixer reads the sample buffers.
  sound::TermSound(wa.mixer, wa.output);
  ReleasePresentation(wa);
}

void ReleasePresentation(WorkArea& wa) {
  graphics::ReleasePlanes(wa.graphics.pages);
  wa.file.script_text.reset();
  wa.file.script_length = 0;
  graphics::ReleaseImages(wa.graphics.images);
  sound::ReleaseSounds(wa.sound);
}

}  // namespace tolp
