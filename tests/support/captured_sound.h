// Sound open on a virtual clock with the capture device: a fixture for tests and an object for
// a single scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/kernel/clock.h"
#include "engine/kernel/platform.h"
#include "engine/runtime/work_area.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"

namespace tolp::testing {

/// Sound of a work area open on `clock` and `capture` (the work area's clock and audio device)
/// for the object's lifetime: InitSound, then the settling second passes on the clock;
/// TermSound at the end.
class CapturedSound {
 public:
  CapturedSound() {
    wa->platform = kernel::Platform{&clock, &capture};
    if (sound::InitSound(mixer, output, &capture)) clock.Sleep(sound::kSettleDelayMs);
  }
  ~CapturedSound() { sound::TermSound(mixer, output); }
  CapturedSound(const CapturedSound&) = delete;
  CapturedSound& operator=(const CapturedSound&) = delete;

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};
  std::unique_ptr<WorkArea> wa = CreateWorkArea();
  sound::Mixer& mixer = wa->mixer;
  sound::AudioOutput& output = wa->output;
};

/// A fixture with the sound of `wa` open on `clock` and `capture` from SetUp to TearDown.
class CapturedSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wa->platform = kernel::Platform{&clock, &capture};
    if (sound::InitSound(mixer, output, &capture)) clock.Sleep(sound::kSettleDelayMs);
  }
  void TearDown() override { sound::TermSound(mixer, output); }

  kernel::VirtualClock clock;
  sound::CaptureAudioDevice capture{clock};
  std::unique_ptr<WorkArea> wa = CreateWorkArea();
  sound::Mixer& mixer = wa->mixer;
  sound::AudioOutput& output = wa->output;
};

}  // namespace tolp::testing
