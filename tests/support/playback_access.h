// Tests' way into a playback's work area, which no front end reaches.
#pragma once

#include "engine/runtime/playback.h"
#include "engine/runtime/work_area.h"

namespace tolp {
namespace testing {

struct PlaybackAccess {
  static WorkArea& work_area(Playback& playback) { return *playback.wa_; }
};

}  // namespace testing

/// The work area of `playback`, for a test to set up or look at what the run holds.
inline WorkArea& TestWorkArea(Playback& playback) {
  return testing::PlaybackAccess::work_area(playback);
}

}  // namespace tolp
