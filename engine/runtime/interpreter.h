// The interpreter thread and run control.
#pragma once

#include <stop_token>

#include "engine/runtime/work_area.h"

namespace tolp {

/// One pass of the interpreter loop: while halted, one 100 ms idle sleep; otherwise one
/// statement, the hand-over of a changed picture or palette (blit_request and draw_event), and
/// the pacing (a yield after a hand-over, 10 ms after every 513 statements). Returns true when
/// a frame was handed over.
bool InterpreterStep(WorkArea& wa, std::stop_token stop);

/// The interpreter thread's body: InterpreterStep until a stop is requested.
void InterpreterThread(std::stop_token stop, WorkArea* wa);

/// Opens sound and starts the interpreter thread for a prepared presentation; running = 1.
/// Returns 1, or 0 when the thread could not be started (logged, run stopped).
int StartRun(WorkArea& wa);

/// Ends the interpreter thread (a stop request and a join), closes sound and releases every
/// buffer of the presentation. Safe to call more than once.
void StopRun(WorkArea& wa);

}  // namespace tolp
