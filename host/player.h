// The player of `tolp play`: the host's frame with a presentation loaded at once.
#pragma once

#include <cstdint>
#include <string>

#include "engine/window/exports.h"
#include "host/frame_window.h"

namespace tolp::host {

/// Runs the frame (RunFrame, with `options` unless null) and, once it is shown, loads `file`
/// into its engine window with `load_file`; an empty `file` leaves the window waiting for the
/// user, as tolp2 does. 0 after a normal end; kPlayLoadFailed when the file did not load (the
/// reason on standard error); -1 when no display could be opened.
int PlayFile(const EngineEntries& entries, window::LoadFileFn load_file, const std::string& file,
             const std::intptr_t* options);

/// Where PlayFile starts the file: at a moment (paused there), with a session's keys.
struct PlayStart {
  window::StartAtFn start_at = nullptr;
  std::int64_t at_us = -1;  // none
  std::string keys;         // a session file, or empty
};

/// PlayFile, then `start` once the file has loaded; a start that is refused ends the frame as a
/// failed load does (the reason on standard error).
int PlayFile(const EngineEntries& entries, window::LoadFileFn load_file, const std::string& file,
             const std::intptr_t* options, const PlayStart& start);

}  // namespace tolp::host
