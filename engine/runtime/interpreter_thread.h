// The interpreter thread: a run driven in real time on a thread of its own (builds with threads).
#pragma once

#include <cstdint>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Opens sound and starts the interpreter thread for a prepared presentation; running = 1. The
/// thread steps the interpreter and sleeps on each wait until it can be over: a sleep's or a
/// timed wait's deadline on the platform's clock, the end of a channel in a channel wait's mask
/// (the mixer tells), a pause or resume, or the stop, whichever comes first. It never polls.
/// Returns 1, or 0 when the thread could not be started (logged, run stopped).
int StartRun(WorkArea& wa);

/// Stops any run, reads the file named by wa.file.file_name, checks its header, walks its
/// chunks, builds the label table, resets the interpreter, opens sound and starts the
/// interpreter thread (the second the stream settles passes on that thread, before the first
/// statement). Returns 1 when the presentation runs, 0 otherwise (the reason is in
/// wa.file.diagnostic).
int LoadPresentation(WorkArea& wa);

/// Pauses (true) or resumes the run's statements: a paused run runs no statement; the thread
/// is woken to see it. The clock and the sound are the caller's to hold.
void SetRunPaused(WorkArea& wa, bool paused);

}  // namespace tolp
