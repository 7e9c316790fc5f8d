// The sound statements as scripts write them: start, stop, wait and the rate.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/runtime/statements.h"
#include "engine/runtime/work_area.h"
#include "engine/sound/mixer.h"
#include "tests/support/captured_sound.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

// Builds on an open mixer with a virtual clock, so waits in a script take no wall time.
class SoundStatementsTest : public testing::CapturedSoundTest {
 protected:
  void SetUp() override {
    CapturedSoundTest::SetUp();
    // Sounds 0 to 3 each get 100 zero samples, enough for a start to keep its channel busy.
    for (int n = 0; n < 4; ++n) {
      sound::SoundEntry& e = wa->sound.sounds[static_cast<std::size_t>(n)];
      e.length = 100;
      e.data = std::make_unique<std::uint8_t[]>(100);
    }
    // The highest sound number in use, not a count: four sounds give 3.
    wa->sound.last_sound = 3;
  }

  // Runs the script's statements up to its end.
  void Run(const std::string& script) { testing::RunScriptText(*wa, script); }
};

struct StartCase {
  const char* script;
  int channel;
  int sound;
  int loop;
};

class StartSoundStatementTest : public SoundStatementsTest,
                                public ::testing::WithParamInterface<StartCase> {};

// The looping sound 1 holds channel 0, so a form without a channel lands on channel 1, the first
// free one, while "pcm3,0" replaces what channel 0 plays.
TEST_P(StartSoundStatementTest, ReadsSoundSlotAndLoop) {
  Run("pcm1,0.\n" + std::string(GetParam().script));  // channel 0 busy with sound 1
  const auto channels = sound::ChannelSnapshot(mixer);
  const auto& c = channels[static_cast<std::size_t>(GetParam().channel)];
  EXPECT_EQ(c.active, 1);
  EXPECT_EQ(c.sound, GetParam().sound);
  EXPECT_EQ(c.loop, GetParam().loop);
}

// A trailing dot means loop. A space after the comma is accepted, but one before it ends the
// arguments: "pcm2 ,5" takes channel 1, not 5.
INSTANTIATE_TEST_SUITE_P(Forms, StartSoundStatementTest,
                         ::testing::Values(StartCase{"pcm3", 1, 3, 0}, StartCase{"pcm3.", 1, 3, 1},
                                           StartCase{"pcm3,2", 2, 3, 0},
                                           StartCase{"pcm3,2.", 2, 3, 1},
                                           StartCase{"PCM 2, 5", 5, 2, 0},
                                           StartCase{"pcm2 ,5", 1, 2, 0},
                                           StartCase{"pcm3,0", 0, 3, 0}));

TEST_F(SoundStatementsTest, StartSoundWithNothingAfterTheNumber) {
  Run("pcm2");
  EXPECT_EQ(sound::PlayingChannels(mixer), 1);
  EXPECT_EQ(sound::ChannelSnapshot(mixer)[0].loop, 0);
}

// Bit n stands for channel n. Channels 0, 1 and 7 give 1 + 2 + 128 = 131, and mask 0 stops none;
// 129 then stops 7 and 0, leaving bit 1.
TEST_F(SoundStatementsTest, StopChannelsTakesAMask) {
  Run("pcm0,0. pcm0,1. pcm0,7. psx0");
  EXPECT_EQ(sound::PlayingChannels(mixer), 0b1000'0011);
  Run("psx129");
  EXPECT_EQ(sound::PlayingChannels(mixer), 0b10);
}

// Mask 16 is channel 4. The second sound loops, so it is still playing after the wait on mask 0.
TEST_F(SoundStatementsTest, WaitForChannels) {
  Run("pcm0,4 pwt16");  // 100 samples at 15600 Hz
  EXPECT_EQ(sound::PlayingChannels(mixer), 0);
  Run("pcm0,4. pwt0");  // mask 0: at once
  EXPECT_EQ(sound::PlayingChannels(mixer), 16);
}

// A looping channel never ends by itself, so the stop request must be set before the script runs
// or the wait would not return.
TEST_F(SoundStatementsTest, WaitForALoopingChannelEndsWithTheRun) {
  wa->run.stop_requested.store(true);
  Run("pcm0,0. pwt1");
  EXPECT_EQ(sound::PlayingChannels(mixer), 1);
}

// The step is the rate over 44100, so 22050 gives 0.5. A negative rate leaves the step unchanged,
// while 0 is accepted and makes it 0.
TEST_F(SoundStatementsTest, SampleRate) {
  Run("rate22050");
  EXPECT_DOUBLE_EQ(sound::RateStep(mixer), 0.5);
  Run("rate-1");
  EXPECT_DOUBLE_EQ(sound::RateStep(mixer), 0.5);
  Run("rate 0");
  EXPECT_DOUBLE_EQ(sound::RateStep(mixer), 0.0);
}

}  // namespace
}  // namespace tolp
