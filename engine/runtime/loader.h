// Loading a presentation file: the prefix and header, the chunk walk, the run state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/runtime/work_area.h"

namespace tolp {

/// Stops any run, reads the file named by wa.file.file_name, checks its header, walks its
/// chunks, builds the label table and resets the interpreter: everything of a load before
/// sound and the run (LoadPresentation adds those on a thread). The work area then holds the
/// presentation, ready to run, and `running` is 0. Returns 1/0 (the reason is in
/// wa.file.diagnostic).
int PreparePresentation(WorkArea& wa);

/// PreparePresentation from bytes already in memory (read or mapped) instead of the named file.
int PreparePresentationFromMemory(WorkArea& wa, kernel::FileBytes data, std::size_t size);

/// Checks the prefix and parses the header of wa.file.script_text. Returns 1/0.
int CheckHeader(WorkArea& wa);

/// Fills the label table from the script (called by the loader).
void BuildLabelTable(WorkArea& wa);

}  // namespace tolp
