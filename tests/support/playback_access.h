// Tests' way into a playback's work area and clock, which no front end reaches.
#pragma once

#include "engine/kernel/clock.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/work_area.h"

namespace tolp {
namespace testing {

struct PlaybackAccess {
  static WorkArea& work_area(Playback& playback) { return *playback.wa_; }
  static kernel::VirtualClock& clock(Playback& playback) { return *playback.virtual_clock_; }
  /// Starts a run of whatever script the work area holds now (a text put there by hand).
  static int start_run(Playback& playback) { return playback.StartRun(); }
};

}  // namespace testing

/// The work area of `playback`, for a test to set up or look at what the run holds.
inline WorkArea& TestWorkArea(Playback& playback) {
  return testing::PlaybackAccess::work_area(playback);
}

/// The virtual clock `playback` runs on, for a test that moves it between statements or reads
/// the time of day on it.
inline kernel::VirtualClock& TestClock(Playback& playback) {
  return testing::PlaybackAccess::clock(playback);
}

}  // namespace tolp
