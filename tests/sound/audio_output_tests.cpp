// The audio output over the device seam, the capture device and the null device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/work_area.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"
#include "engine/sound/null_audio_device.h"
#include "tests/support/test_platform.h"

namespace tolp::sound {
namespace {

// A device that records how it was used.
class FakeDevice final : public kernel::AudioDevice {
 public:
  // The flag fixes what every Open returns: true plays a working device, false one that refuses,
  // which sends OpenAudio to the null output.
  explicit FakeDevice(bool opens) : opens_(opens) {}
  bool Open(Callback callback) override {
    // Refused opens are counted too, and the callback is stored whatever the result.
    ++opens;
    callback_ = std::move(callback);
    return opens_;
  }
  void Close() override {
    ++closes;
    // Dropping the callback turns a later Pull into a no-op that leaves the buffer as it was.
    callback_ = nullptr;
  }
  // Runs the mixing at once on the calling thread, so a test decides exactly how many samples are
  // mixed and when.
  void Pull(std::int16_t* out, std::size_t n) {
    if (callback_) callback_(out, n);
  }
  int opens = 0;
  int closes = 0;

 private:
  bool opens_;
  Callback callback_;
};

class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { tolp::testing::Platform().SetClock(&clock); }
  void TearDown() override {
    TermSound(mixer, output);
    tolp::testing::Platform().SetAudioDevice(nullptr);
    tolp::testing::Platform().SetClock(nullptr);
  }
  kernel::VirtualClock clock;
  FakeDevice device{true};
  FakeDevice failing{false};
  Mixer mixer;
  AudioOutput output;
};

// Opening never waits: the settling second a device is given is the run's first wait.
TEST_F(AudioOutputTest, OpenOwesTheSettlingSecondOnlyForADevice) {
  tolp::testing::Platform().SetAudioDevice(&device);
  const auto before = clock.NowMicros();
  EXPECT_EQ(OpenAudio(mixer, output, kernel::GetAudioDevice()), 1);
  EXPECT_EQ(clock.NowMicros(), before);
  EXPECT_EQ(device.opens, 1);
  EXPECT_FALSE(AudioOnNullOutput(output));
  EXPECT_EQ(CloseAudio(mixer, output), 1);
  EXPECT_EQ(CloseAudio(mixer, output), 1);
  EXPECT_EQ(device.closes, 1);
  auto wa = CreateWorkArea();
  BeginRun(*wa, InitSound(mixer, output, kernel::GetAudioDevice()) != 0);
  EXPECT_EQ(wa->interp.wait.kind, WaitKind::kSleep);
  EXPECT_EQ(wa->interp.wait.sleep_for, SleepFor::kSettle);
  EXPECT_EQ(wa->interp.wait.sleep_ms, kSettleDelayMs);
  tolp::testing::Platform().SetAudioDevice(&failing);
  BeginRun(*wa, InitSound(mixer, output, kernel::GetAudioDevice()) !=
                    0);  // the null output stands in: nothing to settle
  EXPECT_TRUE(AudioOnNullOutput(output));
  EXPECT_EQ(wa->interp.wait.kind, WaitKind::kNone);
  EXPECT_EQ(clock.NowMicros(), before);
}

// A paused player holds the mixing: silence, and the channels stay where they are.
TEST_F(AudioOutputTest, HeldMixingGivesSilenceAndKeepsThePlace) {
  tolp::testing::Platform().SetAudioDevice(&device);
  InitSound(mixer, output, kernel::GetAudioDevice());
  auto table = std::make_unique<SoundTable>();
  table->sounds[0].length = 3;
  table->sounds[0].data = std::make_unique<std::uint8_t[]>(3);
  for (int i = 0; i < 3; ++i)
    table->sounds[0].data[static_cast<std::size_t>(i)] = std::uint8_t(i + 1);
  SetSampleRate(mixer, 44100);  // one source sample per output sample
  StartSound(mixer, *table, 0, 0, 0);
  std::int16_t out[2] = {9, 9};
  device.Pull(out, 1);
  EXPECT_EQ(out[0], 250);
  HoldMixing(output, true);
  device.Pull(out, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  HoldMixing(output, false);
  device.Pull(out, 2);
  EXPECT_EQ(out[0], 500);  // on from the second sample
  EXPECT_EQ(out[1], 750);
}

TEST_F(AudioOutputTest, ReopeningClosesTheOpenStreamFirst) {
  tolp::testing::Platform().SetAudioDevice(&device);
  OpenAudio(mixer, output, kernel::GetAudioDevice());
  OpenAudio(mixer, output, kernel::GetAudioDevice());
  EXPECT_EQ(device.opens, 2);
  EXPECT_EQ(device.closes, 1);
}

TEST_F(AudioOutputTest, TheCallbackIsOneMixingPass) {
  tolp::testing::Platform().SetAudioDevice(&device);
  InitSound(mixer, output, kernel::GetAudioDevice());
  auto table = std::make_unique<SoundTable>();
  table->sounds[0].length = 2;
  table->sounds[0].data = std::make_unique<std::uint8_t[]>(2);
  table->sounds[0].data[0] = 4;
  table->sounds[0].data[1] = 4;
  StartSound(mixer, *table, 0, 0, 1);
  std::int16_t out[3] = {};
  device.Pull(out, 3);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[2], 1000);
}

TEST_F(AudioOutputTest, NoDeviceOrAFailingOneFallsBackToTheNullOutput) {
  const auto before = clock.NowMicros();
  EXPECT_EQ(OpenAudio(mixer, output, kernel::GetAudioDevice()), 0);
  EXPECT_EQ(clock.NowMicros(), before);  // no settling wait without a device
  EXPECT_TRUE(AudioOnNullOutput(output));
  CloseAudio(mixer, output);
  EXPECT_FALSE(AudioOnNullOutput(output));

  tolp::testing::Platform().SetAudioDevice(&failing);
  EXPECT_EQ(OpenAudio(mixer, output, kernel::GetAudioDevice()), 0);
  EXPECT_TRUE(AudioOnNullOutput(output));
  EXPECT_EQ(clock.NowMicros(), before);
  CloseAudio(mixer, output);
}

TEST_F(AudioOutputTest, SoundsEndWithoutADevice) {
  // The null output pulls in real time: a sound of 1/100 s ends and the wait ends.
  InitSound(mixer, output, kernel::GetAudioDevice());
  auto table = std::make_unique<SoundTable>();
  table->sounds[0].length = 156;
  table->sounds[0].data = std::make_unique<std::uint8_t[]>(156);
  StartSound(mixer, *table, 0, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PlayingChannels(mixer) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST_F(AudioOutputTest, ChannelOperationsRaceTheMixingThreadSafely) {
  // The null output mixes on its own thread while this thread starts, stops and polls channels
  // and finally shuts sound down (run under the thread sanitizer).
  InitSound(mixer, output, kernel::GetAudioDevice());
  auto table = std::make_unique<SoundTable>();
  for (int n = 0; n < 4; ++n) {
    table->sounds[static_cast<std::size_t>(n)].length = 300 + 100 * static_cast<std::uint32_t>(n);
    table->sounds[static_cast<std::size_t>(n)].data =
        std::make_unique<std::uint8_t[]>(300 + 100 * static_cast<std::size_t>(n));
  }
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      (void)PlayingChannels(mixer);
      std::this_thread::yield();
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    StartSound(mixer, *table, i % 4, i % 3 == 0 ? 255 : i % 8, i % 5 == 0);
    if (i % 7 == 0) StopChannels(mixer, i % 256);
    if (i % 11 == 0) SetSampleRate(mixer, 1000 + i % 30000);
    std::this_thread::yield();
  }
  TermSound(mixer, output);
  done = true;
  other.join();
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST(CaptureAudioDeviceTest, PullsExactlyTheSamplesDueOnTheClock) {
  Mixer mixer;
  AudioOutput output;
  kernel::VirtualClock clock;
  CaptureAudioDevice capture(clock);
  std::int64_t calls = 0;
  capture.Open([&](std::int16_t* out, std::size_t n) {
    ++calls;
    for (std::size_t i = 0; i < n; ++i) out[i] = 7;
  });
  // 100000 advances of 10 us: one second, 44100 samples, whatever the rounding of each step.
  for (int i = 0; i < 100000; ++i) clock.Advance(10);
  EXPECT_EQ(capture.samples().size(), 44100u);
  EXPECT_EQ(capture.samples_pulled(), 44100);
  EXPECT_LT(calls, 100000);      // steps of 10 us fall due only every other or third step
  clock.Advance(1'000'000 / 3);  // (1333333 us) x 44100 / 1e6 = 58799.98 -> 58799
  EXPECT_EQ(capture.samples_pulled(), 58799);
  EXPECT_EQ(capture.samples().back(), 7);
  capture.Close();
  clock.Advance(1'000'000);
  EXPECT_EQ(capture.samples_pulled(), 58799);
  EXPECT_FALSE(capture.is_open());
}

TEST(CaptureAudioDeviceTest, TimelineRestartsAtTheClocksNow) {
  Mixer mixer;
  AudioOutput output;
  kernel::VirtualClock clock;
  CaptureAudioDevice capture(clock);
  capture.Open([](std::int16_t* out, std::size_t n) { std::fill(out, out + n, 1); });
  clock.Advance(123'456);
  capture.StartTimeline();
  EXPECT_TRUE(capture.samples().empty());
  clock.Advance(500'000);
  EXPECT_EQ(capture.samples().size(), 22050u);
  const auto taken = capture.TakeSamples();
  EXPECT_EQ(taken.size(), 22050u);
  EXPECT_TRUE(capture.samples().empty());
  clock.Advance(500'000);
  EXPECT_EQ(capture.samples().size(), 22050u);
  EXPECT_EQ(capture.samples_pulled(), 44100);
}

// The capture's buffer grows over pulls of every size and is kept across takes (and let go
// after a long one): whatever the takes, their samples joined are the stream, in order.
TEST(CaptureAudioDeviceTest, TakesJoinedAreTheWholeStreamInOrder) {
  kernel::VirtualClock clock;
  CaptureAudioDevice capture(clock);
  std::int16_t next = 0;
  capture.Open([&](std::int16_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = next++;
  });
  std::vector<std::int16_t> joined;
  const auto take = [&] {
    const std::vector<std::int16_t> taken = capture.TakeSamples();
    joined.insert(joined.end(), taken.begin(), taken.end());
    EXPECT_TRUE(capture.samples().empty());
  };
  // Advances in microseconds: single samples, a few hundred, seconds at once (past the room
  // kept after a take), with takes between some of them.
  const std::int64_t advances[] = {23,      23,        10'000, 7,         2'000'000, -1,
                                   500,     6'000'000, -1,     -1,        40,        250'000,
                                   250'000, 1,         -1,     3'000'000, 10'000};
  for (const std::int64_t us : advances) {
    if (us < 0) {
      take();
    } else {
      clock.Advance(us);
    }
  }
  take();
  ASSERT_EQ(static_cast<std::int64_t>(joined.size()), capture.samples_pulled());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    ASSERT_EQ(joined[i], static_cast<std::int16_t>(i)) << i;
  }
}

// Silence only counted (a playback's settling second) runs no pass and writes nothing, but a
// take gives it as zeros after what was kept before; the next timeline mixes again.
TEST(CaptureAudioDeviceTest, CountedSilenceIsTakenAsZerosUntilTheNextTimeline) {
  kernel::VirtualClock clock;
  CaptureAudioDevice capture(clock);
  int passes = 0;
  capture.Open([&](std::int16_t* out, std::size_t n) {
    ++passes;
    std::fill(out, out + static_cast<std::ptrdiff_t>(n), std::int16_t{9});
  });
  clock.Advance(10'000);  // 441 samples mixed
  capture.CountSilenceUntilTimeline();
  clock.Advance(1'000'000);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(capture.samples_pulled(), 441 + 44100);
  EXPECT_EQ(capture.samples().size(), 441u);  // the counted silence is not written
  std::vector<std::int16_t> taken = capture.TakeSamples();
  ASSERT_EQ(taken.size(), 441u + 44100u);
  EXPECT_TRUE(std::all_of(taken.begin(), taken.begin() + 441, [](auto s) { return s == 9; }));
  EXPECT_TRUE(std::all_of(taken.begin() + 441, taken.end(), [](auto s) { return s == 0; }));
  clock.Advance(250'000);
  taken = capture.TakeSamples();
  EXPECT_EQ(taken.size(), 11025u);
  EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](auto s) { return s == 0; }));
  clock.Advance(100'000);  // counted, then dropped by the new timeline
  capture.StartTimeline();
  clock.Advance(500'000);
  EXPECT_EQ(passes, 2);
  taken = capture.TakeSamples();
  ASSERT_EQ(taken.size(), 22050u);
  EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](auto s) { return s == 9; }));
}

TEST(CaptureAudioDeviceTest, SoundStartedAtTimeTBeginsAtSampleTTimes44100) {
  Mixer mixer;
  AudioOutput output;
  kernel::VirtualClock clock;
  CaptureAudioDevice capture(clock);
  tolp::testing::Platform().SetClock(&clock);
  tolp::testing::Platform().SetAudioDevice(&capture);
  InitSound(mixer, output, kernel::GetAudioDevice());
  capture.StartTimeline();
  auto table = std::make_unique<SoundTable>();
  table->sounds[0].length = 4;
  table->sounds[0].data = std::make_unique<std::uint8_t[]>(4);
  std::fill(table->sounds[0].data.get(), table->sounds[0].data.get() + 4, 8);
  clock.Advance(250'000);
  StartSound(mixer, *table, 0, 0, 1);
  clock.Advance(1000);
  const auto& s = capture.samples();
  ASSERT_EQ(s.size(), 11025u + 44u);
  EXPECT_EQ(s[11024], 0);
  EXPECT_EQ(s[11025], 2000);
  EXPECT_EQ(s.back(), 2000);
  TermSound(mixer, output);
  EXPECT_FALSE(capture.is_open());
  tolp::testing::Platform().SetAudioDevice(nullptr);
  tolp::testing::Platform().SetClock(nullptr);
}

TEST(NullAudioDeviceTest, PullsSmallBlocksInRealTimeAndStopsOnClose) {
  Mixer mixer;
  AudioOutput output;
  NullAudioDevice device;
  std::atomic<std::int64_t> pulled{0};
  std::atomic<std::size_t> largest{0};
  device.Open([&](std::int16_t* out, std::size_t n) {
    std::fill(out, out + n, 0);
    pulled += static_cast<std::int64_t>(n);
    if (n > largest) largest = n;
  });
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  device.Close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t after_close = pulled;
  EXPECT_GT(after_close, 0);
  EXPECT_LE(static_cast<double>(after_close), seconds * 44100 + 1);
  EXPECT_LE(largest.load(), NullAudioDevice::kBlockSamples);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pulled.load(), after_close);
}

}  // namespace
}  // namespace tolp::sound
