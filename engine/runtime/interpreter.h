// The interpreter thread and run control.
#pragma once

#include <chrono>
#include <stop_token>

#include "engine/runtime/work_area.h"

namespace tolp {

/// One pass of the interpreter loop: while halted, one 100 ms idle sleep; otherwise one
/// statement, the hand-over of a changed picture or palette (blit_request and draw_event), and
/// the pacing (a yield after a hand-over, 10 ms after every 513 statements). Returns true when
/// a frame was handed over.
bool InterpreterStep(WorkArea& wa, std::stop_token stop);

/// The interpreter thread's body: InterpreterStep until a stop is requested. A null work area
/// ends the thread at once.
void InterpreterThread(std::stop_token stop, WorkArea* wa);

/// Opens sound and starts the interpreter thread for a prepared presentation; running = 1.
/// Returns 1, or 0 when the thread could not be started (logged, run stopped).
int StartRun(WorkArea& wa);

/// Ends the interpreter thread (a stop request and a join), closes sound and releases every
/// buffer of the presentation. Safe to call more than once. A thread that does not end within
/// the stop bound is logged ("DosKillThread..."), beeped (720 Hz, 100 ms) and left running; the
/// buffers it can still read are then kept alive for the rest of the process.
void StopRun(WorkArea& wa);

/// Releases the presentation's buffers (planes, file, image pixels, sound data) without
/// touching the thread or sound. Idempotent.
void ReleasePresentation(WorkArea& wa);

/// How long StopRun waits for the thread to end (2 s); tests may shorten it. Real time.
void SetStopBound(std::chrono::milliseconds bound);

}  // namespace tolp
