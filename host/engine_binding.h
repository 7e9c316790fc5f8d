// Binding the engine library by name at run time, as tolp2 and the player module do.
#pragma once

#include <QLibrary>

#include "host/frame_window.h"

namespace tolp::host {

/// Loads the engine library "TOLP" into `library` from the first of the module folders
/// (host/module_search.h) where it loads. False when it loads from none; `library` then holds
/// the last failure in errorString().
bool LoadEngineLibrary(QLibrary& library);

/// Resolves REGISTERCLASS, CREATEWINDOW and SETPARAM by name, in this order. 0 when all three
/// are there; otherwise 2, 3 or 4 for the first one missing (the host's exit codes).
int ResolveEngineEntries(QLibrary& library, EngineEntries& entries);

}  // namespace tolp::host
