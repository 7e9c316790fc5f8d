// ExecuteStatement and the statement handlers it routes to.
#pragma once

#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Executes one statement at the cursor. A statement that must wait (timed wait, channel wait)
/// leaves its wait in wa.interp.wait and returns; ResumeStatementWait goes on with it.
void ExecuteStatement(WorkArea& wa);

/// The wait of `count` time units since timer_start: true when they have passed already (or the
/// count is negative); otherwise leaves a timer wait in wa.interp.wait and returns false.
bool WaitElapsed(WorkArea& wa, std::int32_t count);

/// True when the scaled time since timer_start has reached `goal` (a count x 100).
bool TimerReached(const WorkArea& wa, std::uint32_t goal);
/// The clock time at which the timer wait for `goal` can end at the earliest, worked out from
/// the time scale (the clock reading in hundredths reaches it then); the time of the next look
/// for a scale that is no positive finite number. Microseconds of the run's clock.
std::int64_t TimerDeadlineMicros(const WorkArea& wa, std::uint32_t goal);

/// Goes on with a timed wait's statement once the wait is over (a "c" behind the count resets
/// the timer and may wait again).
void ResumeTimedWait(WorkArea& wa);

/// Looks again at the wait a statement left (timer or channels): while it is not over, leaves it
/// as it is and returns false; once it is over, goes on with the rest of the statement (the
/// resets and waits chained behind a timed wait), which may leave a new wait. Returns true when
/// the statement has ended.
bool ResumeStatementWait(WorkArea& wa);

/// The handlers. ExecuteStatement reads the selector characters, the keyword tail and the fixed
/// passed-over characters that directly follow the selectors, as the statement table
/// (statement_table.h) gives them; each handler is called with the cursor on what comes next
/// (its first value, as a rule) and reads the rest itself.
namespace statements {

// Variables and values read and ignored.
void Arithmetic(WorkArea& wa, std::uint8_t op);  // "=", "+", "-", "*", "/", "%", "&", "^", "|"
void IgnoredE(WorkArea& wa);                     // "e" (after its two passed-over characters)
void IgnoredPm(WorkArea& wa);                    // "pm" (after its two passed-over characters)

// Control flow.
void Label(WorkArea& wa);      // "#"
void LoopOpen(WorkArea& wa);   // "[" (the cursor directly behind it)
void LoopClose(WorkArea& wa);  // "]"
void BlockOpen(WorkArea& wa);  // "{"
void BlockEnd(WorkArea& wa);   // "}"
void Jump(WorkArea& wa);       // "j"
void Call(WorkArea& wa);       // "ca" and its tail "ll"
void Return(WorkArea& wa);     // "re" and one passed-over character
void Halt(WorkArea& wa);       // backslash

// Graphics and palette.
void FillBox(WorkArea& wa);          // "b", tail "ox"
void ClearPage(WorkArea& wa);        // "cl" and one passed-over character
void ClearBothPages(WorkArea& wa);   // "gc", tail "ls"
void DisplayRefresh(WorkArea& wa);   // "gon", or "gof" and one passed-over character
void MaskRect(WorkArea& wa);         // "ma", tail "sk"
void MoveRect(WorkArea& wa);         // "mo", tail "ve"
void CopyPage0To1(WorkArea& wa);     // "o2" and one passed-over character
void CopyPage1To0(WorkArea& wa);     // "u", tail "2o"
void ShowPage(WorkArea& wa);         // "pd"
void SelectDrawPage(WorkArea& wa);   // "pw", the byte at the cursor not "t"
void SetPaletteEntry(WorkArea& wa);  // "pa", one passed-over character, "_" consumed
void LoadPalette(WorkArea& wa);      // "pa", one passed-over character, no "_"
void FadePalette(WorkArea& wa);      // "to", tail "ne"
void Roll(WorkArea& wa);             // "ro", tail "ll"
void DrawImage(WorkArea& wa);        // "d"

// Sound.
void StartSound(WorkArea& wa);     // "pc" and one passed-over character
void StopChannels(WorkArea& wa);   // "ps" and one passed-over character
void WaitChannels(WorkArea& wa);   // "pw" and the "t" behind it, consumed
void SetSampleRate(WorkArea& wa);  // "ra", tail "te"

// Timing.
void SetTimeScale(WorkArea& wa);  // "co", tail "unt"
void ResetTimer(WorkArea& wa);    // "tc"
void TimedWait(WorkArea& wa);     // "t" with the character after it given back

}  // namespace statements
}  // namespace tolp
