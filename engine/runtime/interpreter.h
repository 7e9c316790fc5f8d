// The interpreter loop as a step function, and run control that needs no thread.
#pragma once

#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// What one interpreter step did.
struct StepResult {
  enum Kind : std::uint8_t {
    kRan,     // a statement ran, or a wait ended: step again at once
    kWait,    // the run waits (see `wait`): sleep, or move the clock, then step again
    kHalted,  // the script has halted: nothing more runs until the run is stopped
  };
  Kind kind = kRan;
  Wait wait;
  /// Where the statement this step began starts; kNoLabel when the step began none (it looked
  /// at a wait again, or the script has halted).
  ScriptPos statement = kNoLabel;
};

/// How far a driver moves a virtual clock before it steps a waiting run again (1 ms for a timed
/// wait, a yield of 100 µs for a channel wait, the sleep's own length), so that a wait ends at
/// the same clock time in every driver.
std::int64_t VirtualPollMicros(const Wait& wait);

/// One step of the interpreter loop. With a wait pending, looks at it again (a sleep is over once
/// its driver has slept) and goes on when it is over; otherwise runs one statement. After a
/// statement (or its resumed wait): the hand-over of a changed picture or palette
/// (blit_request and draw_event), then the pacing: a yield after a hand-over, 10 ms after every
/// 513 statements. Never blocks.
StepResult InterpreterStep(WorkArea& wa);

/// Makes a prepared presentation's run begin: clears the stop request and the pacing count,
/// and, when `settle` (sound opened on a device), puts the second the stream is given to
/// settle before the first statement. running = 1.
void BeginRun(WorkArea& wa, bool settle);

/// Ends the run: sound closes and every buffer of the presentation is released. Safe to call
/// more than once. Its driver calls it on the thread that steps the run, once an advance in
/// progress has returned (RequestStop makes it return within one statement).
void StopRun(WorkArea& wa);

/// Releases the presentation's buffers (planes, file, image pixels, sound data) without
/// touching the thread or sound. Idempotent.
void ReleasePresentation(WorkArea& wa);

}  // namespace tolp
