// The SDL2 audio device, through SDL's disk driver: what is started comes out of the device;
// a lost device falls back to the null output and the channels keep moving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/real_time.h"
#include "tests/support/sdl_disk_audio.h"
#include "tests/support/test_platform.h"

namespace tolp::sound {
namespace {

using tolp::testing::WaitReal;

class SdlAudioDeviceTest : public tolp::testing::SdlDiskAudioTest {
 protected:
  void SetUp() override {
    SdlDiskAudioTest::SetUp();
    FillSound(0, 64, 40);
    FillSound(1, 1560, 0);  // 0.1 s of silence at the default rate
  }
};

TEST_F(SdlAudioDeviceTest, AStartedSoundComesOutOfTheDevice) {
  InitSound(mixer, output, kernel::GetAudioDevice());
  ASSERT_FALSE(AudioOnNullOutput(output)) << "SDL's disk driver did not open";
  StartSound(mixer, *table, 0, 0, 1);  // 40 x 250 = 10000, looping
  // Wait until several buffers of the sound reached the file.
  EXPECT_TRUE(WaitReal(
      [&] {
        int loud = 0;
        for (std::int16_t s : Written()) loud += s == 10000;
        return loud >= 3 * SdlAudioDevice::kBufferSamples;
      },
      std::chrono::seconds(5)));
  TermSound(mixer, output);
  const auto samples = Written();
  ASSERT_FALSE(samples.empty());
  // Silence until the start, then the sound without a gap.
  std::size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  ASSERT_LT(first, samples.size());
  for (std::size_t i = first; i < samples.size(); ++i) ASSERT_EQ(samples[i], 10000) << i;
  EXPECT_EQ(first % SdlAudioDevice::kBufferSamples, 0u);  // it starts with a buffer
}

TEST_F(SdlAudioDeviceTest, CloseStopsTheCallbacks) {
  std::atomic<int> calls{0};
  ASSERT_TRUE(device.Open([&](std::int16_t* out, std::size_t n) {
    EXPECT_LE(n, static_cast<std::size_t>(SdlAudioDevice::kBufferSamples));
    std::fill(out, out + n, std::int16_t{0});
    ++calls;
  }));
  EXPECT_TRUE(WaitReal([&] { return calls > 1; }, std::chrono::seconds(5)));
  device.Close();
  const int after = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(calls, after);
  device.Close();
}

TEST_F(SdlAudioDeviceTest, ALostDeviceFallsBackAndTheChannelsKeepMoving) {
  InitSound(mixer, output, kernel::GetAudioDevice());
  ASSERT_FALSE(AudioOnNullOutput(output));
  StartSound(mixer, *table, 0, 0, 1);
  device.SimulateDeviceLoss();
  EXPECT_TRUE(WaitReal([&] { return device.on_fallback(); }, std::chrono::seconds(5)));
  const std::size_t written_at_loss = Written().size();
  // A sound started after the loss still ends, and a wait on it ends.
  StartSound(mixer, *table, 1, 1, 0);
  EXPECT_TRUE(WaitReal([&] { return (PlayingChannels(mixer) & 2) == 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(PlayingChannels(mixer), 1);          // the looping one goes on
  EXPECT_EQ(Written().size(), written_at_loss);  // nothing more reaches the lost device
  TermSound(mixer, output);
  EXPECT_FALSE(device.on_fallback());
}

}  // namespace
}  // namespace tolp::sound
