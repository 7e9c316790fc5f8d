// A test fixture for the SDL2 audio device on SDL's disk driver: sound opened on a virtual
// clock (the settling wait after the open costs nothing), the device's output in a file, and a
// sound table for the test to fill.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/sound_table.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/real_time.h"
#include "tests/support/test_platform.h"

namespace tolp::testing {

class SdlDiskAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output_file.c_str(), 1);
    Platform().SetClock(&clock);
    Platform().SetAudioDevice(&device);
  }
  void TearDown() override {
    sound::TermSound(mixer, output);
    Platform().SetAudioDevice(nullptr);
    Platform().SetClock(nullptr);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }

  /// Sound `n` of the table: `length` samples of `value`.
  void FillSound(int n, std::uint32_t length, std::uint8_t value) {
    sound::SoundEntry& s = table->sounds[static_cast<std::size_t>(n)];
    s.length = length;
    s.data = std::make_unique<std::uint8_t[]>(length);
    std::fill_n(s.data.get(), length, value);
  }

  /// What the device has written so far.
  std::vector<std::int16_t> Written() const { return ReadSamples(output_file); }

  TempDir dir;
  std::string output_file = dir.File("audio.raw");
  kernel::VirtualClock clock;
  sound::SdlAudioDevice device;
  std::unique_ptr<sound::SoundTable> table = std::make_unique<sound::SoundTable>();
  sound::Mixer mixer;
  sound::AudioOutput output;
};

}  // namespace tolp::testing
