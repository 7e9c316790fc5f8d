// Sound open on a virtual clock with the capture device: a fixture for tests and an object for
// a single scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/platform.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"

namespace tolp::testing {

/// Sound open on `clock` and `capture`, installed as the platform's clock and audio device, for
/// the object's lifetime: InitSound, then the settling second passes on the clock; TermSound
/// at the end.
class CapturedSound {
 public:
  CapturedSound() : platform_(kernel::Platform{&clock, &capture}) {
    if (sound::InitSound()) clock.Sleep(sound::kSettleDelayMs);
  }
  ~CapturedSound() { sound::TermSound(); }
  CapturedSound(const CapturedSound&) = delete;
  CapturedSound& operator=(const CapturedSound&) = delete;

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};

 private:
  kernel::ScopedPlatform platform_;
};

/// A fixture with sound open on `clock` and `capture` from SetUp to TearDown.
class CapturedSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<kernel::ScopedPlatform>(kernel::Platform{&clock, &capture});
    if (sound::InitSound()) clock.Sleep(sound::kSettleDelayMs);
  }
  void TearDown() override {
    sound::TermSound();
    platform_.reset();
  }

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};

 private:
  std::unique_ptr<kernel::ScopedPlatform> platform_;
};

}  // namespace tolp::testing
