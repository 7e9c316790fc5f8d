// Timing statements: the time scale, the timer reset and timed waits.
#include "engine/runtime/statements.h"

namespace tolp::statements {

void SetTimeScale(WorkArea&) {}
void ResetTimer(WorkArea&) {}
void TimedWait(WorkArea&) {}

}  // namespace tolp::statements
