// The display thread: takes the handed-over palette and picture and passes frames to the window.
#pragma once

#include <functional>
#include <latch>
#include <thread>
#include <memory>
#include <stop_token>
#include <vector>

#include "engine/runtime/work_area.h"
#include "engine/window/frame.h"

namespace tolp::window {

/// Receives each new frame with the bands of rows that changed since the previous one. Called
/// on the display thread; the window's sink forwards the frame to the GUI thread.
using FrameSink = std::function<void(std::shared_ptr<const Frame>, std::vector<RowBand>)>;

/// The display thread's body. Starts with blit_request 0 and the display palette marked for
/// upload; then, until stopped: when blit_request is set, clears it, takes a marked palette and
/// converts the top 640 x 400 of the display image through it (both inside the exclusive
/// section) and hands the frame to `sink` when any row changed; then waits on draw_event for at
/// most 100 ms and resets it.
/// `started`, when given, is counted down once the starting state is in place.
void DisplayThread(std::stop_token stop, WorkArea* wa, FrameSink sink,
                   std::latch* started = nullptr);

/// Starts DisplayThread and returns once it has taken its starting state, so that a blit
/// requested right after (a presentation loaded at once) is not cleared by the thread's start.
/// Throws std::system_error when the thread cannot be created.
std::jthread StartDisplayThread(WorkArea& wa, FrameSink sink);

}  // namespace tolp::window
