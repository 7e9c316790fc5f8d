// Sound open on a virtual clock with the capture device: a fixture for tests and an object for
// a single scope.
#pragma once

#include <gtest/gtest.h>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"

namespace tolp::testing {

/// Installs `clock` and `capture` as the process clock and audio device and opens sound
/// (InitSound; the settling second passes on the clock).
inline void OpenCapturedSound(kernel::VirtualClock& clock, sound::CaptureAudioDevice& capture) {
  kernel::SetClock(&clock);
  kernel::SetAudioDevice(&capture);
  sound::InitSound();
}

/// Closes sound (TermSound) and puts the process audio device and clock back to none.
inline void CloseCapturedSound() {
  sound::TermSound();
  kernel::SetAudioDevice(nullptr);
  kernel::SetClock(nullptr);
}

/// A fixture with sound open on `clock` and `capture` from SetUp to TearDown.
class CapturedSoundTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenCapturedSound(clock, capture); }
  void TearDown() override { CloseCapturedSound(); }

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};
};

/// Sound open on `clock` and `capture` for the object's lifetime.
class CapturedSound {
 public:
  CapturedSound() { OpenCapturedSound(clock, capture); }
  ~CapturedSound() { CloseCapturedSound(); }
  CapturedSound(const CapturedSound&) = delete;
  CapturedSound& operator=(const CapturedSound&) = delete;

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};
};

}  // namespace tolp::testing
