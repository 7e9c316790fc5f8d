// The real-time driver, on a sound device the test pulls and a steady clock that moves with it:
// the sound it feeds is the stepped run's to the sample, frames come at their times, keys replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/keyboard.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/queued_audio_stream.h"
#include "tests/support/driver_rig.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;
using testing::SoundArchiveBuilder;

constexpr std::int64_t kSecond = testing::DriverRig::kSecond;

/// The driver over the file, its stream on a pulled device.
class Rig : public testing::DriverRig {
 public:
  explicit Rig(const Bytes& file) : DriverRig(file, "driver_") {}
};

std::unique_ptr<Playback> Stepped(const Bytes& file) {
  auto p = std::make_unique<Playback>(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(p->LoadBytes(std::move(data), file.size()), 1);
  return p;
}

const Bytes& Sounds() {
  static const Bytes file = PresentationBuilder()
                                .Script(
                                    "tc t1 pc 0,0 pa _1,15,0,0 box0,0,9,9,0,0,0,1 t2 pc 0,1 t3 "
                                    "box0,0,9,9,0,0,0,0 \\")
                                .Chunk(SoundArchiveBuilder().Raw(Bytes(9000, 4)).End().Build())
                                .Build();
  return file;
}

// What the device plays is the stepped run's sound, sample for sample, after the settling
// second (silence) and at the positions of its script times.
TEST(RealTimeDriver, TheDevicePlaysTheSteppedRunsSoundToTheSample) {
  Rig rig(Sounds());
  rig.PlayTo(5 * kSecond);
  auto reference = Stepped(Sounds());
  reference->AdvanceTo(4 * kSecond);
  const std::vector<std::int16_t> expected = reference->TakeAudio();
  ASSERT_GE(rig.heard_.size(), 44100u + expected.size());
  const std::vector<std::int16_t> settle(rig.heard_.begin(), rig.heard_.begin() + 44100);
  EXPECT_TRUE(std::all_of(settle.begin(), settle.end(), [](std::int16_t s) { return s == 0; }));
  const std::vector<std::int16_t> played(rig.heard_.begin() + 44100,
                                         rig.heard_.begin() + 44100 + expected.size());
  EXPECT_TRUE(played == expected);
  EXPECT_NE(std::count(played.begin(), played.end(), 1000), 0);
}

// A frame reaches the sink once the heard time reaches the time it was shown at, and no
// earlier: the picture starts with the sound that starts with it.
TEST(RealTimeDriver, FramesComeWhenTheirTimeIsHeard) {
  Rig rig(Sounds());
  rig.PlayTo(kSecond - 30000);
  for (const auto& s : rig.shown_) EXPECT_LT(s.at_us, kSecond);
  const std::size_t before = rig.shown_.size();
  rig.PlayTo(kSecond + 30000);
  ASSERT_GT(rig.shown_.size(), before);
  EXPECT_GE(rig.shown_.back().at_us, kSecond);
  EXPECT_LT(rig.shown_.back().at_us, kSecond + 1000);
  EXPECT_EQ(rig.shown_.back().first_index, 1);
  rig.PlayTo(4 * kSecond);
  EXPECT_EQ(rig.shown_.back().first_index, 0);  // the box drawn over at 3 s
}

// The sound written ahead stays within the lead (and never runs out while a sound plays);
// in a wait with nothing sounding the driver sleeps until the wait's end comes near.
TEST(RealTimeDriver, WritesABoundedLeadAndSleepsThroughQuietWaits) {
  Rig rig(PresentationBuilder()
              .Script("tc pc 0,0 t1 t9 pc 0,0 t10 \\")
              .Chunk(SoundArchiveBuilder().Raw(Bytes(15600 * 2, 4)).End().Build())
              .Build());
  rig.PlayTo(500000);
  for (int i = 0; i < 40; ++i) {
    const std::int64_t ahead = rig.stream_.written_end() - rig.stream_.taken();
    EXPECT_GT(ahead, 0);
    EXPECT_LE(ahead, RealTimeDriver::kLeadUs * 44100 / kSecond + 2);
    rig.PullBlock();
  }
  rig.PlayTo(3 * kSecond);  // the sound ended at 2 s; the wait runs to 9 s
  const int passes = rig.passes_;
  rig.PlayTo(8 * kSecond);
  EXPECT_LE(rig.passes_ - passes, 2);
  rig.PlayTo(9 * kSecond + 50000);
  EXPECT_NE(std::count(rig.heard_.end() - 2000, rig.heard_.end(), 1000), 0);  // on time
}

// Pause stands the driver's clock and gives silence; the sound written ahead plays after it.
TEST(RealTimeDriver, PauseStandsTheClockAndHoldsTheSound) {
  Rig rig(Sounds());
  rig.PlayTo(kSecond + 200000);
  const std::int64_t at = rig.driver_.heard_us();
  rig.driver_.SetPaused(true);
  EXPECT_TRUE(rig.device_.held_);
  const std::size_t heard = rig.heard_.size();
  for (int i = 0; i < 50; ++i) rig.PullBlock();
  EXPECT_EQ(rig.heard_.size(), heard);
  EXPECT_LE(rig.driver_.heard_us() - at, 23220);
  rig.driver_.SetPaused(false);
  rig.Woken();
  rig.PlayTo(5 * kSecond);
  auto reference = Stepped(Sounds());
  reference->AdvanceTo(4 * kSecond);
  const std::vector<std::int16_t> expected = reference->TakeAudio();
  const std::vector<std::int16_t> played(rig.heard_.begin() + 44100,
                                         rig.heard_.begin() + 44100 + expected.size());
  EXPECT_TRUE(played == expected);
}

// Keys pressed in the window take effect at the driver's next moment and are logged with it;
// the log scheduled on a stepped playback gives the same run.
TEST(RealTimeDriver, TheKeyLogReplaysTheRunExactly) {
  const Bytes file = PresentationBuilder()
                         .TimeScale("100")
                         .Script("tc [500 +@1,1 =@3,kS +@4,@3 =@5,kR +@6,@5 t1c ] \\")
                         .Build();
  Rig rig(file);
  struct Press {
    std::int64_t at_us;
    int vk;
    bool down;
  };
  const Press presses[] = {
      {1'200'000, kernel::kVkSpace, true}, {1'260'000, kernel::kVkSpace, false},
      {2'000'000, kernel::kVkEnter, true}, {2'150'000, kernel::kVkEnter, false},
      {3'100'000, kernel::kVkSpace, true}, {3'400'000, kernel::kVkSpace, false}};
  for (const Press& p : presses) {
    rig.PlayTo(p.at_us);
    rig.driver_.KeyDown(p.vk, p.down);
    rig.Woken();
  }
  rig.PlayTo(4 * kSecond);
  rig.driver_.TypeCharacter('q');
  rig.Woken();
  rig.PlayTo(6 * kSecond);
  const std::vector<KeyEvent> log = rig.driver_.key_log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(KeyEventName(log[0]), "space");
  EXPECT_EQ(KeyEventName(log[1]), "enter");
  EXPECT_EQ(KeyEventName(log[3]), "q");
  EXPECT_GE(log[0].at_us, 1'200'000);
  EXPECT_LT(log[0].at_us, 1'200'000 + RealTimeDriver::kLeadUs + 30000);

  auto replay = Stepped(file);
  for (const KeyEvent& k : log) replay->ScheduleKey(k);
  replay->AdvanceTo(rig.playback_.now_us());
  EXPECT_EQ(replay->now_us(), rig.playback_.now_us());
  EXPECT_TRUE(replay->variables() == rig.playback_.variables());
  EXPECT_GT(rig.playback_.variables()[4], 0);
  EXPECT_GT(rig.playback_.variables()[6], 0);
}

// After the end, with nothing sounding, the driver sleeps until woken.
TEST(RealTimeDriver, SleepsUntilWokenOnceTheRunHasEnded) {
  Rig rig(PresentationBuilder().Script("tc t1 \\").Build());
  rig.PlayTo(3 * kSecond);
  EXPECT_EQ(rig.driver_.Pump(), -1);
}

}  // namespace
}  // namespace tolp
