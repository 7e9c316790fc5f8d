// A seek through the real-time driver (Reposition with a timeline's Seek), on a sound device the
// test pulls: the listener hears the moment sought next, the sound of a channel in mid-play goes
// on from its exact sample, the whole frame comes at once, also while paused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/keyboard.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/runtime/timeline.h"
#include "engine/sound/queued_audio_stream.h"
#include "tests/support/driver_rig.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace tolp {
namespace {

using testing::Bytes;

constexpr std::int64_t kSecond = testing::DriverRig::kSecond;

/// Sounds that run for seconds, each sample its own (a ramp), started at 1 s and 2.5 s, with a
/// picture that changes between them.
const Bytes& LongSounds() {
  static const Bytes file = [] {
    std::vector<std::int8_t> ramp(150000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
      ramp[i] = static_cast<std::int8_t>(int(i % 251) - 125);
    return testing::PresentationBuilder()
        .Script("tc t1 pc 0,0 pa _1,15,0,0 box0,0,9,9,0,0,0,1 t2 box0,0,9,9,0,0,0,0 pc 0,1 t9 \\")
        .Chunk(testing::SoundArchiveBuilder().RawSigned(ramp).End().Build())
        .Build();
  }();
  return file;
}

/// The driver over a stepped playback, its stream on the pulled device, a steady clock that
/// moves a block's time with each block, and a timeline of the same file.
class Rig : public testing::DriverRig {
 public:
  explicit Rig(const Bytes& file) : DriverRig(file, "seek_") {
    std::string why;
    EXPECT_EQ(timeline_.Load(file.data(), file.size(), Timeline::Settings{}, &why), 1) << why;
    while (timeline_.LookAhead(kSecond)) {
    }
  }

  bool SeekTo(std::int64_t t_us) {
    std::string why;
    const bool moved = driver_.Reposition(
        [&](Playback& live) { return timeline_.Seek(live, t_us, &why); }, timeline_.keys(), t_us);
    EXPECT_TRUE(moved) << why;
    due_us_ = steady_us_;  // woken
    return moved;
  }

  Timeline timeline_;
};

/// The run's sound from script time 0, stepped straight through.
std::vector<std::int16_t> Track(const Bytes& file, std::int64_t until_us) {
  Playback p(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(p.LoadBytes(std::move(data), file.size()), 1);
  p.AdvanceTo(until_us);
  return p.TakeAudio();
}

TEST(TimeTravelDriver, AfterASeekTheListenerHearsTheMomentSoughtToItsSample) {
  const std::vector<std::int16_t> track = Track(LongSounds(), 6 * kSecond);
  // Forward into the first sound, back into it, on into the second (both playing); the last
  // moment is no whole sample (its first sample is the one after it).
  for (const std::int64_t t : {1'200'000, 3'000'000, 1'500'000, 2'712'345}) {
    SCOPED_TRACE(t);
    Rig rig(LongSounds());
    rig.PlayTo(kSecond / 2);
    ASSERT_TRUE(rig.SeekTo(t));
    EXPECT_EQ(rig.driver_.heard_us(), t);
    const std::size_t from = rig.heard_.size();
    rig.PlayTo(t + 400'000);
    const std::size_t first = std::size_t((t * 44100 + kSecond - 1) / kSecond);
    const std::size_t n = rig.heard_.size() - from;
    ASSERT_GT(n, 10000u);
    ASSERT_LE(first + n, track.size());
    const std::vector<std::int16_t> got(rig.heard_.begin() + std::ptrdiff_t(from),
                                        rig.heard_.end());
    const std::vector<std::int16_t> want(track.begin() + std::ptrdiff_t(first),
                                         track.begin() + std::ptrdiff_t(first + n));
    EXPECT_TRUE(got == want);
  }
}

TEST(TimeTravelDriver, ASeekWhilePausedShowsItsFrameAndStaysPaused) {
  Rig rig(LongSounds());
  rig.PlayTo(kSecond / 2);
  rig.driver_.SetPaused(true);
  rig.shown_.clear();
  ASSERT_TRUE(rig.SeekTo(2'000'000));  // the box is drawn from 1 s to 3 s
  ASSERT_EQ(rig.shown_.size(), 1u);
  EXPECT_EQ(rig.shown_[0].first_index, 1);
  EXPECT_TRUE(rig.driver_.paused());
  const std::size_t heard = rig.heard_.size();
  for (int i = 0; i < 20; ++i) rig.PullBlock();
  EXPECT_EQ(rig.heard_.size(), heard);  // nothing is heard while paused
  ASSERT_TRUE(rig.SeekTo(3'500'000));
  ASSERT_EQ(rig.shown_.size(), 2u);
  EXPECT_EQ(rig.shown_[1].first_index, 0);
  EXPECT_EQ(rig.driver_.heard_us() / 1000, 3'500);
}

// A seek asked for later is done by the next pass (the caller does no stepping), and one asked
// for after it takes its place: only the latest is stepped to.
TEST(TimeTravelDriver, ASeekAskedForLaterIsDoneByTheNextPassTheLatestOnly) {
  Rig rig(LongSounds());
  rig.PlayTo(kSecond / 2);
  const std::int64_t before = rig.playback_.now_us();
  int stepped = 0;
  auto seek = [&](std::int64_t t_us) {
    rig.driver_.RepositionLater(
        [&rig, &stepped, t_us](Playback& live) {
          ++stepped;
          return rig.timeline_.Seek(live, t_us, nullptr, [] { return false; });
        },
        rig.timeline_.keys(), t_us);
  };
  seek(2'000'000);
  seek(3'500'000);
  EXPECT_EQ(rig.playback_.now_us(), before);
  EXPECT_EQ(stepped, 0);
  rig.shown_.clear();
  rig.Woken();
  rig.PullBlock();
  EXPECT_EQ(stepped, 1);
  ASSERT_FALSE(rig.shown_.empty());
  EXPECT_EQ(rig.shown_[0].first_index, 0);  // the box is gone at 3 s
  EXPECT_GE(rig.driver_.heard_us(), 3'500'000);
  EXPECT_LT(rig.driver_.heard_us(), 3'600'000);
}

// A seek superseded on its way ends where it stands, a consistent run; the next one from there
// lands exactly as a run from the start does.
TEST(TimeTravelDriver, ASupersededSeekEndsEarlyAndTheNextLandsExactly) {
  Rig rig(LongSounds());
  auto loaded = [] {
    auto p = std::make_unique<Playback>(Playback::Settings{});
    auto data = std::make_unique<std::uint8_t[]>(LongSounds().size());
    std::memcpy(data.get(), LongSounds().data(), LongSounds().size());
    EXPECT_EQ(p->LoadBytes(std::move(data), LongSounds().size()), 1);
    return p;
  };
  auto live = loaded();
  int asked = 0;
  // From the state at 6 s, two pieces of the way.
  ASSERT_TRUE(rig.timeline_.Seek(*live, 7'900'000, nullptr, [&] { return ++asked > 2; }));
  EXPECT_GE(live->now_us(), 6 * kSecond);
  EXPECT_LT(live->now_us(), 7 * kSecond);
  // In pieces from there, and at once from the start: the same run.
  ASSERT_TRUE(rig.timeline_.Seek(*live, 2'712'345, nullptr, [] { return false; }));
  auto reference = loaded();
  ASSERT_TRUE(rig.timeline_.Seek(*reference, 2'712'345, nullptr));
  for (Playback* p : {live.get(), reference.get()}) p->AdvanceTo(3'300'000);
  const std::vector<std::int16_t> got = live->TakeAudio();
  EXPECT_GT(got.size(), 10000u);
  EXPECT_TRUE(got == reference->TakeAudio());
  EXPECT_EQ(live->now_us(), reference->now_us());
  graphics::ShownFrame a, b;
  live->TakeFrame(a);
  reference->TakeFrame(b);
  EXPECT_TRUE(a.indices == b.indices);
}

// A live key let go sooner than a key given without its hold is logged with that hold (0.1 s),
// by the desktop driver as by the timeline's live keys (the web player's), and the live run is
// the run that replays the log; a longer hold is logged as it was.
TEST(TimeTravelDriver, BothPlayersLogATapAsHeldATenthOfASecond) {
  const Bytes file = testing::PresentationBuilder()
                         .TimeScale("100")
                         .Script("tc [500 +@1,1 =@3,kS +@4,@3 t1c ] \\")
                         .Build();
  for (const std::int64_t hold : {std::int64_t{20'000}, std::int64_t{400'000}}) {
    SCOPED_TRACE(hold);
    Rig rig(file);
    rig.PlayTo(kSecond);
    rig.driver_.KeyDown(kernel::kVkSpace, true);
    rig.Woken();
    rig.PullBlock();
    const std::int64_t pressed = rig.playback_.now_us();
    while (rig.playback_.now_us() < pressed + hold) rig.PullBlock();
    rig.driver_.KeyDown(kernel::kVkSpace, false);
    rig.Woken();
    rig.PlayTo(2 * kSecond);
    const std::vector<KeyEvent> log = rig.driver_.key_log();
    ASSERT_EQ(log.size(), 1u);
    if (hold < kDefaultKeyHoldMicros) {
      EXPECT_EQ(log[0].hold_us, kDefaultKeyHoldMicros);
    } else {
      EXPECT_GE(log[0].hold_us, hold);
      EXPECT_LT(log[0].hold_us, hold + RealTimeDriver::kLeadUs + 50'000);
    }
    Playback replay(Playback::Settings{});
    auto data = std::make_unique<std::uint8_t[]>(file.size());
    std::memcpy(data.get(), file.data(), file.size());
    ASSERT_EQ(replay.LoadBytes(std::move(data), file.size()), 1);
    replay.ScheduleKey(log[0]);
    replay.AdvanceTo(rig.playback_.now_us());
    EXPECT_TRUE(replay.variables() == rig.playback_.variables());

    // The same press and release through the timeline.
    Playback live(Playback::Settings{});
    data = std::make_unique<std::uint8_t[]>(file.size());
    std::memcpy(data.get(), file.data(), file.size());
    ASSERT_EQ(live.LoadBytes(std::move(data), file.size()), 1);
    live.AdvanceTo(log[0].at_us - 1);
    rig.timeline_.Press(live, kernel::kVkSpace, 0, true);
    live.AdvanceTo(log[0].at_us - 1 + std::min(hold, log[0].hold_us));
    rig.timeline_.Press(live, kernel::kVkSpace, 0, false);
    const std::vector<KeyEvent> keys = rig.timeline_.keys();
    ASSERT_EQ(keys.size(), 1u);
    if (hold < kDefaultKeyHoldMicros)
      EXPECT_EQ(keys[0].hold_us, log[0].hold_us);
    else
      EXPECT_GE(keys[0].hold_us, hold - 20'000);
  }
}

}  // namespace
}  // namespace tolp
