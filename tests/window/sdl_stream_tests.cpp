// The player's SDL stream through SDL's disk driver: paused while nothing plays and resumed by
// the next sound, held while the player pauses, the gain stage and the beeper's tones after
// the mixing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"
#include "engine/window/tone_beeper.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/real_time.h"
#include "tests/support/sdl_disk_audio.h"
#include "tests/support/test_platform.h"

namespace tolp::sound {
namespace {

using tolp::testing::WaitReal;
using namespace std::chrono_literals;

class SdlStreamTest : public tolp::testing::SdlDiskAudioTest {
 protected:
  void SetUp() override {
    SdlDiskAudioTest::SetUp();
    FillSound(0, 4000, 40);
  }
};

TEST_F(SdlStreamTest, TheStreamRestsWhileNothingPlaysAndTheNextSoundWakesIt) {
  ASSERT_EQ(InitSound(mixer, output, kernel::GetAudioDevice()), 1);
  EXPECT_TRUE(device.stream_running());
  // A second after the last sound (here: none) the stream is paused; the device stays open.
  ASSERT_TRUE(WaitReal([&] { return !device.stream_running(); }, 3s));
  EXPECT_FALSE(device.on_fallback());
  std::this_thread::sleep_for(100ms);
  const std::uint64_t pulled = device.buffers_pulled();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(device.buffers_pulled(), pulled);  // no mixing pass runs while it rests

  const std::size_t written_at_start = Written().size();
  StartSound(mixer, *table, 0, 0, 0);
  ASSERT_TRUE(WaitReal([&] { return device.stream_running(); }, 1s));
  ASSERT_TRUE(WaitReal([&] { return PlayingChannels(mixer) == 0; }, 3s));
  EXPECT_GT(device.buffers_pulled(), pulled);
  // The sound came out whole, within a few buffers of its start (one of them the wake-up).
  const std::vector<std::int16_t> out = Written();
  const auto first = std::find_if(out.begin() + std::ptrdiff_t(written_at_start), out.end(),
                                  [](std::int16_t s) { return s != 0; });
  ASSERT_NE(first, out.end());
  EXPECT_LE(std::size_t(first - out.begin()) - written_at_start,
            std::size_t(3 * SdlAudioDevice::kBufferSamples));
  EXPECT_GE(std::count_if(out.begin(), out.end(), [](std::int16_t s) { return s != 0; }), 4000);
  // And it rests again a second later.
  EXPECT_TRUE(WaitReal([&] { return !device.stream_running(); }, 3s));
}

TEST_F(SdlStreamTest, HeldWhilePausedEvenWithChannelsPlaying) {
  ASSERT_EQ(InitSound(mixer, output, kernel::GetAudioDevice()), 1);
  HoldMixing(output, true);
  StartSound(mixer, *table, 0, 0, 1);  // looping
  device.SetHeld(true);
  EXPECT_FALSE(device.stream_running());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(device.stream_running());
  HoldMixing(output, false);
  device.SetHeld(false);
  EXPECT_TRUE(device.stream_running());
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(device.stream_running());  // a looping sound keeps it going
  StopChannels(mixer, 1);
}

TEST_F(SdlStreamTest, GainAndTonesApplyAfterTheMixing) {
  ASSERT_EQ(InitSound(mixer, output, kernel::GetAudioDevice()), 1);
  ASSERT_TRUE(WaitReal([&] { return !device.stream_running(); }, 3s));
  // A tone wakes the resting stream and comes out as it was given.
  const std::size_t before_tone = Written().size();
  EXPECT_TRUE(device.PlayTone(std::vector<std::int16_t>(2000, 1234)));
  EXPECT_TRUE(device.stream_running());
  ASSERT_TRUE(WaitReal([&] { return Written().size() >= before_tone + 4096; }, 2s));
  std::vector<std::int16_t> out = Written();
  EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(before_tone), out.end(), 1234), 2000);

  // Muted: the channels move as ever, nothing is heard.
  device.SetGain(0);
  const std::size_t before_sound = Written().size();
  StartSound(mixer, *table, 0, 0, 0);
  ASSERT_TRUE(WaitReal([&] { return PlayingChannels(mixer) == 0; }, 3s));
  out = Written();
  EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(before_sound), out.end(),
                          [](std::int16_t s) { return s == 0; }));
  TermSound(mixer, output);
  EXPECT_FALSE(device.PlayTone(std::vector<std::int16_t>(10, 1)));  // closed: played elsewhere
}

TEST_F(SdlStreamTest, TheBeepOfAFailedLoadJoinsTheOpenStreamOfAPlayingPresentation) {
  // While a presentation plays, the stream holds the device: the beeper's tone goes into it
  // instead of a second device that might not open or be heard.
  ASSERT_EQ(InitSound(mixer, output, kernel::GetAudioDevice()), 1);
  StartSound(mixer, *table, 0, 0, 1);  // looping, level 40 - 128 after the mixing
  std::this_thread::sleep_for(100ms);
  const std::size_t before = Written().size();
  window::ToneBeeper beeper;
  beeper.Beep(1440, 100);
  ASSERT_TRUE(WaitReal([&] { return Written().size() >= before + 4410 + 2048; }, 3s));
  const std::vector<std::int16_t> out = Written();
  // The square wave's two levels stand out from the sound under it.
  const std::int16_t sound_level = out[before > 0 ? before - 1 : 0];
  const auto tone_samples =
      std::count_if(out.begin() + std::ptrdiff_t(before), out.end(),
                    [&](std::int16_t s) { return std::abs(s - sound_level) >= 5000; });
  EXPECT_GE(tone_samples, 4000);
  EXPECT_LE(tone_samples, 4410);
  StopChannels(mixer, 1);
}

}  // namespace
}  // namespace tolp::sound
