// The channels and the mixing pass, on the virtual clock with the capture device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"
#include "tests/support/captured_sound.h"
#include "tests/support/mix_model.h"
#include "tests/support/script_runner.h"

namespace tolp::sound {
namespace {

using testing::Mix;
using testing::ModelChannel;
using testing::ModelSample;

class MixerTest : public testing::CapturedSoundTest {
 protected:
  // Sound n holds the given signed samples.
  void SetSound(int n, const std::vector<std::int8_t>& samples) {
    SoundEntry& e = table->sounds[static_cast<std::size_t>(n)];
    e.length = static_cast<std::uint32_t>(samples.size());
    // One byte more than the samples, so that an empty sound still has a buffer. That sets it
    // apart from a released sound, which has a length but no data.
    e.data = std::make_unique<std::uint8_t[]>(samples.size() + 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
      e.data[i] = static_cast<std::uint8_t>(samples[i]);
    if (table->last_sound < n) table->last_sound = n;
  }

  // The channel wait as a script runs it: "pwt" mask, waited out on the virtual clock (its
  // polls move the clock, and with it the capture device's pulls).
  void WaitChannels(std::int32_t mask) {
    testing::RunScriptText(*wa, "pwt" + std::to_string(mask));
  }

  std::unique_ptr<SoundTable> table = std::make_unique<SoundTable>();
};

TEST_F(MixerTest, InitSoundResetsChannelsAndRate) {
  EXPECT_EQ(PlayingChannels(mixer), 0);
  EXPECT_DOUBLE_EQ(RateStep(mixer), 0.35374149659863946);
  EXPECT_EQ(Mix(mixer, 4), (std::vector<std::int16_t>{0, 0, 0, 0}));
}

TEST_F(MixerTest, FreeSlotChoosesTheLowestIdleChannel) {
  SetSound(0, {1, 1, 1, 1});
  StartSound(mixer, *table, 0, 0, 1);
  StartSound(mixer, *table, 0, 1, 1);
  StartSound(mixer, *table, 0, 255, 0);
  EXPECT_EQ(PlayingChannels(mixer), 0b111);
  StartSound(mixer, *table, 0, 5, 0);
  StartSound(mixer, *table, 0, 8, 0);  // 8 and above: first free
  EXPECT_EQ(PlayingChannels(mixer), 0b101111);
}

TEST_F(MixerTest, AllChannelsBusyStartsNothing) {
  SetSound(0, {1, 1});
  SetSound(1, {2, 2});
  for (int i = 0; i < kChannelCount; ++i) StartSound(mixer, *table, 0, i, 1);
  StartSound(mixer, *table, 1, 255, 1);
  EXPECT_EQ(PlayingChannels(mixer), 255);
  for (const Channel& c : ChannelSnapshot(mixer)) EXPECT_EQ(c.sound, 0);
}

TEST_F(MixerTest, StartingOnAPlayingChannelReplacesItFromItsFirstSample) {
  SetSound(0, {10, 11, 12, 13, 14, 15, 16, 17});
  SetSound(1, {-20, -21, -22, -23});
  SetSampleRate(mixer, 44100);  // one source sample per output sample
  StartSound(mixer, *table, 0, 3, 1);
  EXPECT_EQ(Mix(mixer, 3), (std::vector<std::int16_t>{2500, 2750, 3000}));
  StartSound(mixer, *table, 1, 3, 0);
  EXPECT_EQ(Mix(mixer, 5), (std::vector<std::int16_t>{-5000, -5250, -5500, -5750, 0}));
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST_F(MixerTest, OutOfRangeSlotOrSoundStartsNothing) {
  SetSound(0, {1});
  StartSound(mixer, *table, 0, -1, 0);
  StartSound(mixer, *table, -1, 0, 0);
  StartSound(mixer, *table, 256, 0, 0);
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST_F(MixerTest, EmptySoundEndsAtOnceAndCutsOffTheChannel) {
  SetSound(0, {5, 5, 5});
  SetSound(1, {});
  StartSound(mixer, *table, 0, 2, 1);
  StartSound(mixer, *table, 1, 2, 1);
  EXPECT_EQ(PlayingChannels(mixer), 0);
  EXPECT_EQ(Mix(mixer, 2), (std::vector<std::int16_t>{0, 0}));
}

TEST_F(MixerTest, SoundWithoutBufferIsSilencedByTheNextPass) {
  table->sounds[7].length = 10;  // a length but no data (released)
  StartSound(mixer, *table, 7, 0, 1);
  EXPECT_EQ(PlayingChannels(mixer), 1);
  EXPECT_EQ(Mix(mixer, 1), (std::vector<std::int16_t>{0}));
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST_F(MixerTest, DefaultRateSoundOfOneSecondLastsFortyFourThousandOneHundredSamples) {
  SetSound(0, std::vector<std::int8_t>(15600, 1));
  StartSound(mixer, *table, 0, 0, 0);
  const auto head = Mix(mixer, 44099);
  EXPECT_EQ(PlayingChannels(mixer), 1);
  EXPECT_EQ(head.back(), 250);
  EXPECT_EQ(Mix(mixer, 2), (std::vector<std::int16_t>{250, 0}));
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

// How many output samples each source sample lasts, over `outputs` samples of a long sound.
std::vector<int> HoldCounts(const std::vector<std::int16_t>& out) {
  // A new run starts where the value changes, so neighbouring source samples must differ. The end
  // of the output may cut the last run: 250, 250, 500 gives 2, 1.
  std::vector<int> counts;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 0 || out[i] != out[i - 1]) counts.push_back(0);
    ++counts.back();
  }
  return counts;
}

// The values 1 to 100 repeat, so neighbours differ even at the step from 100 to 1, as HoldCounts
// needs.
std::vector<std::int8_t> Ramp(int n) {
  std::vector<std::int8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::int8_t>(i % 100 + 1));
  return v;
}

TEST_F(MixerTest, Rate22050UsesEverySourceSampleTwice) {
  SetSound(0, Ramp(3000));
  SetSampleRate(mixer, 22050);
  StartSound(mixer, *table, 0, 0, 0);
  const auto counts = HoldCounts(Mix(mixer, 5000));
  for (std::size_t i = 0; i < counts.size(); ++i) ASSERT_EQ(counts[i], 2) << i;
}

TEST_F(MixerTest, Rate14700UsesSourceSamplesAboutThreeTimes) {
  // 14700/44100 in doubles is just below 1/3, and the running sum rounds: the counts are not
  // all 3. These are the counts of repeated double additions of 14700 x (1/44100).
  SetSound(0, Ramp(3000));
  SetSampleRate(mixer, 14700);
  StartSound(mixer, *table, 0, 0, 0);
  const auto counts = HoldCounts(Mix(mixer, 3000));
  const std::vector<int> first = {3, 4, 2, 3, 4, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4};
  ASSERT_GE(counts.size(), first.size());
  EXPECT_EQ(std::vector<int>(counts.begin(), counts.begin() + 20), first);
  int total = 0;
  for (std::size_t i = 0; i + 1 < counts.size(); ++i) total += counts[i];
  EXPECT_NEAR(static_cast<double>(total) / static_cast<double>(counts.size() - 1), 3.0, 0.01);
}

TEST_F(MixerTest, RateChangeContinuesFromTheCurrentPosition) {
  SetSound(0, {1, 2, 3, 4, 5, 6});
  SetSampleRate(mixer, 22050);
  StartSound(mixer, *table, 0, 0, 0);
  EXPECT_EQ(Mix(mixer, 3), (std::vector<std::int16_t>{250, 250, 500}));  // position now 1.5
  SetSampleRate(mixer, 44100);
  EXPECT_EQ(Mix(mixer, 3), (std::vector<std::int16_t>{500, 750, 1000}));
  SetSampleRate(mixer, 0);  // holds the channel on its sample
  EXPECT_EQ(Mix(mixer, 3), (std::vector<std::int16_t>{1250, 1250, 1250}));
  EXPECT_EQ(PlayingChannels(mixer), 1);
}

TEST_F(MixerTest, LoopingChannelStartsAgainAndNeverEnds) {
  SetSound(0, {1, 2, 3});
  SetSampleRate(mixer, 44100);
  StartSound(mixer, *table, 0, 4, 1);
  EXPECT_EQ(Mix(mixer, 7), (std::vector<std::int16_t>{250, 500, 750, 250, 500, 750, 250}));
  Mix(mixer, 100000);
  EXPECT_EQ(PlayingChannels(mixer), 1 << 4);
}

TEST_F(MixerTest, LoopRestartDropsTheFraction) {
  // Rate 33075: step 0.75. Positions 0, .75, 1.5, then 2.25 reaches the length 2: the restart
  // is at exactly 0 (not .25), so the pattern repeats every three samples.
  SetSound(0, {1, 2});
  SetSampleRate(mixer, 33075);
  StartSound(mixer, *table, 0, 0, 1);
  const auto out = Mix(mixer, 8);
  EXPECT_EQ(out, (std::vector<std::int16_t>{250, 250, 500, 250, 250, 500, 250, 250}));
}

TEST_F(MixerTest, StopChannelsSilencesTheMaskedChannels) {
  SetSound(0, {1, 1});
  for (int i = 0; i < kChannelCount; ++i) StartSound(mixer, *table, 0, i, 1);
  StopChannels(mixer, 0);
  EXPECT_EQ(PlayingChannels(mixer), 255);
  StopChannels(mixer, 0b1000'0001 | 0x100);
  EXPECT_EQ(PlayingChannels(mixer), 0b0111'1110);
  StopChannels(mixer, 255);
  EXPECT_EQ(PlayingChannels(mixer), 0);
  EXPECT_EQ(Mix(mixer, 1), (std::vector<std::int16_t>{0}));
}

TEST_F(MixerTest, SamplesAreSignedAndTheSumSaturates) {
  struct Case {
    std::vector<std::int8_t> channels;
    std::int16_t out;
  };
  const Case cases[] = {
      {{100}, 25000},
      {{100, -60}, 10000},
      {{-1}, -250},  // an ADPCM -1, the byte 255
      {{static_cast<std::int8_t>(200)}, -14000},
      {{127}, 31750},
      {{-128}, -32000},
      {{100, 100}, 32767},
      {{-128, -128}, -32768},
      {{127, 127, 127, 127, 127, 127, 127, 127}, 32767},
      {{127, 127, 127, 127, -128, -128, -128, -128}, -1000},
  };
  SetSampleRate(mixer, 44100);
  for (const Case& c : cases) {
    StopChannels(mixer, 255);
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      SetSound(static_cast<int>(i), {c.channels[i]});
      StartSound(mixer, *table, static_cast<int>(i), static_cast<int>(i), 1);
    }
    EXPECT_EQ(Mix(mixer, 1)[0], c.out) << c.channels.size() << " channels";
  }
}

TEST_F(MixerTest, EightLongChannelsMixLikeOneSamplesSum) {
  // The pass works in runs between end checks; compare it with sums taken sample by sample.
  SetSampleRate(mixer, 32767);
  for (int i = 0; i < kChannelCount; ++i) {
    std::vector<std::int8_t> s;
    for (int k = 0; k < 700 + 97 * i; ++k)
      s.push_back(static_cast<std::int8_t>((k * (i + 3)) % 29 - 14));
    SetSound(i, s);
    StartSound(mixer, *table, i, i, i % 2);
  }
  const auto whole = Mix(mixer, 4000);
  // Start again and mix one sample at a time.
  for (int i = 0; i < kChannelCount; ++i) StartSound(mixer, *table, i, i, i % 2);
  for (std::size_t k = 0; k < whole.size(); ++k) ASSERT_EQ(Mix(mixer, 1)[0], whole[k]) << k;
  EXPECT_EQ(PlayingChannels(mixer), 0b1010'1010);
}

TEST_F(MixerTest, MixesExactlyLikeTheLiteralPassOverRandomScenes) {
  std::mt19937 random(20240611);
  for (int scene = 0; scene < 40; ++scene) {
    SCOPED_TRACE(::testing::Message() << "scene " << scene);
    StopChannels(mixer, 255);
    std::array<ModelChannel, kChannelCount> model{};
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    // Buffers of exactly their length, so that a read past the end is caught by the sanitizer.
    auto new_sound = [&](int n) {
      const std::uint32_t length =
          random() % 4 == 0 ? 1 + random() % 40 : 16 + random() % (scene < 20 ? 3000 : 70000);
      auto& e = table->sounds[static_cast<std::size_t>(n)];
      e.length = length;
      e.data.reset(new std::uint8_t[length]);
      for (std::uint32_t i = 0; i < length; ++i) e.data[i] = static_cast<std::uint8_t>(random());
    };
    std::int32_t rate = 1 + static_cast<std::int32_t>(random() % 32767);
    SetSampleRate(mixer, rate);
    for (int round = 0; round < 12; ++round) {
      // Start, restart or stop a few channels, sometimes change the rate, then mix a buffer.
      for (int k = 0; k < 3; ++k) {
        const int ch = static_cast<int>(random() % kChannelCount);
        const int what = static_cast<int>(random() % 4);
        if (what == 0) {
          StopChannels(mixer, 1 << ch);
          model[static_cast<std::size_t>(ch)].active = false;
        } else {
          const int n = ch * 10 + round % 10;
          new_sound(n);
          const bool loop = what == 1;
          StartSound(mixer, *table, n, ch, loop ? 1 : 0);
          auto& e = table->sounds[static_cast<std::size_t>(n)];
          model[static_cast<std::size_t>(ch)] = {true, loop, 0, e.length, e.data.get()};
        }
      }
      if (random() % 3 == 0) {
        rate = static_cast<std::int32_t>(random() % 32768);
        SetSampleRate(mixer, rate);
      }
      const double step = rate * kRateStepPerHz;
      const std::size_t count = random() % 2 ? 1 + random() % 64 : 1 + random() % 9000;
      const auto got = Mix(mixer, count);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i], ModelSample(model, step)) << "round " << round << " sample " << i;
      }
      const auto channels = ChannelSnapshot(mixer);
      for (int c = 0; c < kChannelCount; ++c) {
        const auto& m = model[static_cast<std::size_t>(c)];
        ASSERT_EQ(channels[static_cast<std::size_t>(c)].active != 0, m.active) << c;
        if (m.active) {
          ASSERT_EQ(channels[static_cast<std::size_t>(c)].position, m.position) << c;
        }
      }
    }
  }
}

TEST_F(MixerTest, WaitWithMaskZeroReturnsAtOnce) {
  SetSound(0, {1});
  StartSound(mixer, *table, 0, 0, 1);
  const auto before = clock.NowMicros();
  WaitChannels(0);
  EXPECT_EQ(clock.NowMicros(), before);
}

TEST_F(MixerTest, WaitEndsWhenTheSoundEnds) {
  // 15600 samples at 15600 Hz: one second of clock time, pulled by the capture device while
  // the wait yields.
  SetSound(0, std::vector<std::int8_t>(15600, 1));
  capture.StartTimeline();
  const auto before = clock.NowMicros();
  StartSound(mixer, *table, 0, 0, 0);
  WaitChannels(1);
  EXPECT_EQ(PlayingChannels(mixer), 0);
  EXPECT_NEAR(static_cast<double>(clock.NowMicros() - before), 1e6, 200);
}

TEST_F(MixerTest, WaitOnAStoppedLoopingChannelReturns) {
  SetSound(0, {1, 2});
  StartSound(mixer, *table, 0, 6, 1);
  StopChannels(mixer, 1 << 6);
  WaitChannels(1 << 6);
  EXPECT_EQ(PlayingChannels(mixer), 0);
}

TEST_F(MixerTest, WaitOnALoopingChannelEndsOnAStopRequest) {
  SetSound(0, {1, 2});
  StartSound(mixer, *table, 0, 0, 1);
  std::atomic<std::atomic<bool>*> stop{nullptr};
  std::thread stopper([&] {
    while (clock.NowMicros() < kernel::VirtualClock::kNoon + 2'000'000 || !stop.load()) {
      std::this_thread::yield();
    }
    stop.load()->store(true);
  });
  stop.store(&wa->run.stop_requested);
  testing::RunScriptText(*wa, "pwt1");
  stopper.join();
  EXPECT_EQ(PlayingChannels(mixer), 1);
}

TEST_F(MixerTest, TermSoundTwiceAndOperationsAfterIt) {
  SetSound(0, {1, 2});
  StartSound(mixer, *table, 0, 0, 1);
  TermSound(mixer, output);
  TermSound(mixer, output);
  EXPECT_EQ(ChannelSnapshot(mixer)[0].active, 0);
  StartSound(mixer, *table, 0, 0, 1);
  EXPECT_EQ(ChannelSnapshot(mixer)[0].active, 0);
  EXPECT_EQ(PlayingChannels(mixer), 0);
  WaitChannels(255);  // the mutex is closed: nothing plays
  InitSound(mixer, output, kernel::GetAudioDevice());
  StartSound(mixer, *table, 0, 0, 1);
  EXPECT_EQ(PlayingChannels(mixer), 1);
}

TEST_F(MixerTest, InitSoundRestoresTheDefaultRate) {
  SetSampleRate(mixer, 8000);
  TermSound(mixer, output);
  InitSound(mixer, output, kernel::GetAudioDevice());
  EXPECT_DOUBLE_EQ(RateStep(mixer), 15600 * kRateStepPerHz);
}

TEST_F(MixerTest, NegativeRateIsTakenAsUnsigned) {
  SetSound(0, {1, 2, 3});
  SetSampleRate(mixer, -1);
  EXPECT_DOUBLE_EQ(RateStep(mixer), 4294967295.0 * kRateStepPerHz);
  StartSound(mixer, *table, 0, 0, 0);
  EXPECT_EQ(Mix(mixer, 2), (std::vector<std::int16_t>{250, 0}));  // one step runs past the end
}

}  // namespace
}  // namespace tolp::sound

namespace tolp::sound {
namespace {

// A pass with no channel to sum gives silence; one whose only active channel has no samples also
// ends that channel, as a pass with channels to sum does.
TEST(MixChannelsSilence, APassWithNothingToSumIsSilentAndStillEndsChannels) {
  Mixer mixer;
  std::vector<std::int16_t> out(3000, 77);
  MixChannels(mixer, out.data(), out.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));

  mixer.channels[3].active = 1;  // started, but its sound holds no samples
  std::fill(out.begin(), out.end(), std::int16_t{77});
  MixChannels(mixer, out.data(), out.size());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
  EXPECT_EQ(mixer.channels[3].active, 0);
}

}  // namespace
}  // namespace tolp::sound
