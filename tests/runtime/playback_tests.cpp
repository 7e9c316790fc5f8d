// The playback: stepped to chosen times on its virtual clock, with its sound, keys, pause and the
// ends of a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/playback.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;
using testing::SoundArchiveBuilder;

constexpr std::int64_t kSecond = 1'000'000;

std::unique_ptr<Playback> Stepped(const Bytes& file,
                                  std::int64_t start_of_day_us = kernel::VirtualClock::kNoon) {
  Playback::Settings settings;
  settings.start_of_day_us = start_of_day_us;
  auto playback = std::make_unique<Playback>(settings);
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(playback->LoadBytes(std::move(data), file.size()), 1);
  return playback;
}

std::int32_t Var(Playback& p, int n) {
  return TestWorkArea(p).interp.variables[static_cast<std::size_t>(n)];
}

TEST(SteppedPlayback, RunsEveryStatementThatEndsByTheTimeAndNoMore) {
  auto p = Stepped(PresentationBuilder().Script("tc =@1,1 t2 =@1,2 t3 \\").Build());
  p->AdvanceTo(0);
  EXPECT_EQ(Var(*p, 1), 1);
  p->AdvanceTo(2 * kSecond - 1);
  EXPECT_EQ(Var(*p, 1), 1);  // the wait ends at 2 s
  EXPECT_LT(p->now_us(), 2 * kSecond);
  p->AdvanceTo(2 * kSecond);
  EXPECT_EQ(Var(*p, 1), 2);
  EXPECT_FALSE(p->ended());
  p->AdvanceTo(10 * kSecond);
  EXPECT_EQ(p->halt_us(), 3 * kSecond);
  EXPECT_EQ(p->now_us(), 10 * kSecond);  // after the halt the clock moves on by itself
  EXPECT_EQ(p->ran_off_us(), -1);
}

TEST(SteppedPlayback, MovingTheClockThroughTheSettlingSecondSettlesTheStream) {
  auto p = Stepped(PresentationBuilder().Script("=@1,1 \\").Build());
  ASSERT_LT(p->now_us(), 0);
  p->RunClockTo(kSecond / 2);
  EXPECT_EQ(p->now_us(), kSecond / 2);
  // The sound track starts at script time 0, and the first statement is due from then on.
  EXPECT_EQ(p->samples_mixed(), 44100 / 2);
  p->AdvanceTo(kSecond / 2);
  EXPECT_EQ(Var(*p, 1), 1);
  EXPECT_EQ(p->samples_mixed(), 44100 / 2);
  p->RunClockTo(kSecond);
  EXPECT_EQ(p->samples_mixed(), 44100);
}

// A take during the settling second gives its silence so far (outside the count of samples
// mixed); what is not taken by script time 0 is dropped, and the sound track starts there.
TEST(SteppedPlayback, TakesDuringTheSettlingSecondGiveItsSilence) {
  auto p = Stepped(PresentationBuilder()
                       .Script("pc 0,0 t1 \\")
                       .Chunk(SoundArchiveBuilder().Raw(Bytes(15600, 4)).End().Build())
                       .Build());
  p->RunClockTo(-kSecond * 3 / 4);
  std::vector<std::int16_t> audio = p->TakeAudio();
  EXPECT_EQ(audio.size(), 44100u / 4);
  EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](std::int16_t s) { return s == 0; }));
  p->RunClockTo(-kSecond / 4);
  EXPECT_EQ(p->samples_mixed(), 0);
  p->RunClockTo(0);
  EXPECT_TRUE(p->TakeAudio().empty());  // the rest of the second was not taken by then
  p->AdvanceTo(kSecond / 2);
  audio = p->TakeAudio();
  ASSERT_EQ(audio.size(), 44100u / 2);  // from script time 0, where the sound starts
  EXPECT_EQ(std::count(audio.begin(), audio.end(), 1000), 44100 / 2);
  EXPECT_EQ(p->samples_mixed(), 44100 / 2);
}

TEST(SteppedPlayback, ScriptTimeZeroReadsTheTimeOfDayAskedFor) {
  const std::int64_t ten = 10LL * 3600 * kSecond;
  auto p = Stepped(PresentationBuilder().Script("=@1,c \\").Build(), ten);  // c: the clock term
  p->AdvanceTo(0);
  EXPECT_EQ(p->now_us(), 0);
  EXPECT_EQ(ReadRunClock(TestWorkArea(*p)), static_cast<std::uint32_t>(ten / 10000));
}

TEST(SteppedPlayback, ASoundStartedAtTBeginsAtSampleTTimes44100) {
  auto p = Stepped(PresentationBuilder()
                       .Script("tc t1 pc 0,0 t2 \\")
                       .Chunk(SoundArchiveBuilder().Raw(Bytes(15600, 4)).End().Build())
                       .Build());
  p->AdvanceTo(3 * kSecond);
  const std::vector<std::int16_t> audio = p->TakeAudio();
  ASSERT_EQ(audio.size(), 3u * 44100);
  const auto first = std::find(audio.begin(), audio.end(), 1000) - audio.begin();
  EXPECT_EQ(first, 44100);
  EXPECT_EQ(std::count(audio.begin(), audio.end(), 1000), 44100);  // one second of sound
  EXPECT_EQ(p->samples_mixed(), 3 * 44100);
}

TEST(SteppedPlayback, ScheduledKeysReachTheKeyTestAtTheirTimes) {
  // Every hundredth: variable 1 counts the tests, variable 2 notes the count when Space is down.
  auto p = Stepped(PresentationBuilder()
                       .TimeScale("100")
                       .Script("tc [300 +@1,1 =@3,kS {>@3,0 {=@2,0 =@2,@1 } } t1c ] \\")
                       .Build());
  p->ScheduleKey(KeyEvent{1'500'000, 100'000, kernel::kVkSpace, 0});
  p->AdvanceTo(1'400'000);
  EXPECT_EQ(Var(*p, 2), 0);
  p->AdvanceTo(2 * kSecond);
  EXPECT_GE(Var(*p, 2), 150);
  EXPECT_LE(Var(*p, 2), 152);
}

// A stepped run goes straight to the poll of a timer wait that could end it; a run watched step
// by step (as a trace watches it) makes every poll. Both must give the same run: the same
// variables, clock and sound at every moment asked for, with keys pressed and released between
// the polls (holds shorter than a hundredth of a second).
TEST(SteppedPlayback, TimerWaitsEndAsWhenEveryPollIsMade) {
  struct Moment {
    std::int64_t now_us;
    std::array<std::int32_t, 256> variables;
    std::vector<std::int16_t> audio;
    bool operator==(const Moment&) const = default;
  };
  // One playback at a time: the platform it installs is the process's.
  auto run = [](const Bytes& file, bool watched) {
    auto p = Stepped(file);
    int steps_seen = 0;
    if (watched) p->SetStepObserver([&](const StepResult*) { ++steps_seen; });
    p->ScheduleKey(KeyEvent{1'513'000, 3'000, kernel::kVkSpace, 0});
    p->ScheduleKey(KeyEvent{2'007'100, 9'000, kernel::kVkSpace, 0});
    p->ScheduleKey(KeyEvent{2'500'500, 40'000, kernel::kVkEnter, 0});
    std::vector<Moment> moments;
    for (const std::int64_t t : {0LL, 1'500'000LL, 1'504'321LL, 1'510'000LL, 2'003'000LL,
                                 2'600'000LL, 4'000'000LL, 9'000'000LL}) {
      p->AdvanceTo(t);
      Moment m{p->now_us(), {}, p->TakeAudio()};
      std::copy(TestWorkArea(*p).interp.variables.begin(),
                TestWorkArea(*p).interp.variables.begin() + 256, m.variables.begin());
      moments.push_back(std::move(m));
    }
    EXPECT_EQ(steps_seen > 0, watched);
    return moments;
  };
  for (const char* scale : {"100", "37", "300"}) {
    SCOPED_TRACE(std::string("time scale ") + scale);
    const Bytes file = PresentationBuilder()
                           .TimeScale(scale)
                           .Script("tc pc 0,0,1 [900 +@1,1 =@3,kS +@4,@3 =@5,c +@6,kR t1c ] \\")
                           .Chunk(SoundArchiveBuilder().Raw(Bytes(777, 9)).End().Build())
                           .Build();
    const std::vector<Moment> every_poll = run(file, true);
    const std::vector<Moment> skipping = run(file, false);
    ASSERT_EQ(every_poll.size(), skipping.size());
    for (std::size_t i = 0; i < every_poll.size(); ++i) {
      EXPECT_EQ(every_poll[i].now_us, skipping[i].now_us) << i;
      EXPECT_TRUE(every_poll[i].variables == skipping[i].variables) << i;
      EXPECT_TRUE(every_poll[i].audio == skipping[i].audio) << i;
    }
    EXPECT_GT(skipping.back().variables[4], 0);  // Space was seen down
    EXPECT_GT(skipping.back().variables[6], 0);  // and Enter
  }
}

// A channel wait goes straight to the first poll at which its channels can have ended; a run
// watched step by step makes every poll. Both give the same run.
TEST(SteppedPlayback, ChannelWaitsEndAsWhenEveryPollIsMade) {
  const Bytes file =
      PresentationBuilder()
          .Script("[30 pc 0,0 pc 1,1 pwt 3 +@1,1 =@2,c +@3,@2 ] \\")
          .Chunk(SoundArchiveBuilder().Raw(Bytes(2777, 9)).Raw(Bytes(1313, 20)).End().Build())
          .Build();
  auto run = [&](bool watched) {
    auto p = Stepped(file);
    if (watched) p->SetStepObserver([](const StepResult*) {});
    std::vector<std::vector<std::int32_t>> moments;
    for (const std::int64_t t : {0LL, 150'000LL, 1'000'000LL, 2'345'678LL, 9'000'000LL}) {
      p->AdvanceTo(t);
      const std::vector<std::int16_t> audio = p->TakeAudio();
      std::vector<std::int32_t> m(p->variables().begin(), p->variables().begin() + 4);
      m.push_back(static_cast<std::int32_t>(p->now_us()));
      m.push_back(static_cast<std::int32_t>(audio.size()));
      m.push_back(static_cast<std::int32_t>(std::count(audio.begin(), audio.end(), 0)));
      moments.push_back(std::move(m));
    }
    return moments;
  };
  const auto every_poll = run(true);
  const auto skipping = run(false);
  EXPECT_TRUE(every_poll == skipping);
  EXPECT_EQ(skipping.back()[1], 30);  // every wait ended
}

// NextChangeUs: advancing to just before it runs no statement, and the run goes on from it;
// through sleeps, timed waits (odd time scales), channel waits and keys.
TEST(SteppedPlayback, NothingRunsBeforeTheNextChange) {
  for (const char* scale : {"1", "37", "100"}) {
    SCOPED_TRACE(std::string("time scale ") + scale);
    const Bytes file = PresentationBuilder()
                           .TimeScale(scale)
                           .Script("tc [12 +@1,1 pc 0,0 pwt 1 =@2,kS +@3,@2 t7c ] pc 0,0 \\")
                           .Chunk(SoundArchiveBuilder().Raw(Bytes(1234, 9)).End().Build())
                           .Build();
    const KeyEvent space{1'234'567, 345'678, kernel::kVkSpace, 0};
    auto p = Stepped(file);
    p->ScheduleKey(space);
    std::int64_t changes = 0;
    while (!p->ended() && changes < 100000) {
      const std::int64_t next = p->NextChangeUs();
      ASSERT_NE(next, INT64_MAX);
      ASSERT_GE(next, p->now_us());
      if (next > p->now_us()) {
        const auto before = p->variables();
        EXPECT_EQ(p->AdvanceTo(next - 1), 0u) << next;
        EXPECT_TRUE(p->variables() == before) << next;
      }
      p->AdvanceTo(next);
      ++changes;
    }
    ASSERT_TRUE(p->ended());
    EXPECT_EQ(p->NextChangeUs(), INT64_MAX);
    // The same run as one advance through it all.
    auto whole = Stepped(file);
    whole->ScheduleKey(space);
    whole->AdvanceTo(200 * kSecond);
    EXPECT_TRUE(whole->variables() == p->variables());
    EXPECT_EQ(whole->halt_us(), p->halt_us());
    EXPECT_EQ(p->variables()[1], 12);
  }
  auto q = Stepped(PresentationBuilder().Script("tc t5 \\").Build());
  q->AdvanceTo(0);
  EXPECT_EQ(q->NextChangeUs(), 5 * kSecond);
  q->SetPaused(true);
  EXPECT_EQ(q->NextChangeUs(), INT64_MAX);
}

TEST(SteppedPlayback, WhilePausedNothingRunsAndTheClockStands) {
  auto p = Stepped(PresentationBuilder().TimeScale("10").Script("tc [ +@1,1 t1c ]").Build());
  p->AdvanceTo(kSecond);
  const std::int32_t before = Var(*p, 1);
  EXPECT_EQ(before, 11);  // at 0, 0.1, ... 1.0 s
  p->SetPaused(true);
  p->AdvanceTo(5 * kSecond);
  EXPECT_EQ(Var(*p, 1), before);
  EXPECT_EQ(p->now_us(), kSecond);
  p->SetPaused(false);
  p->AdvanceTo(6 * kSecond);  // one more second of script time: the four paused do not count
  EXPECT_EQ(p->now_us(), 2 * kSecond);
  EXPECT_EQ(Var(*p, 1), 21);
}

// A hand-over that leaves the picture as it was is no change; a palette alone is one.
TEST(SteppedPlayback, TakeFrameSaysWhatChanged) {
  auto p = Stepped(PresentationBuilder()
                       .TimeScale("1")
                       .Script("tc pa _1,15,0,0 box0,0,9,9,0,0,0,1 t1c box0,0,9,9,0,0,0,1 t1c "
                               "pa _1,0,15,0 t1c box20,0,29,9,0,0,0,1 \\")
                       .Build());
  graphics::ShownFrame frame;
  struct Moment {
    std::int64_t t_us;
    bool picture;
    bool palette;
  };
  // 0: the first take; 1 s: the same box again; 2 s: a new palette; 3 s: a second box.
  const Moment moments[] = {{500'000, true, true},
                            {1'500'000, false, false},
                            {2'500'000, false, true},
                            {3'500'000, true, false},
                            {4'500'000, false, false}};
  for (const Moment& m : moments) {
    p->AdvanceTo(m.t_us);
    const Playback::FrameChange change = p->TakeFrame(frame);
    EXPECT_EQ(change.picture, m.picture) << m.t_us;
    EXPECT_EQ(change.palette, m.palette) << m.t_us;
  }
}

TEST(SteppedPlayback, AScriptThatRunsOffItsFileEndsThere) {
  auto p = Stepped(PresentationBuilder().Script("tc t1 =@1,1").Build());
  p->AdvanceTo(5 * kSecond);
  EXPECT_TRUE(p->ended());
  EXPECT_EQ(p->halt_us(), -1);
  EXPECT_EQ(p->ran_off_us(), kSecond);
  EXPECT_EQ(Var(*p, 1), 1);
}

TEST(SteppedPlayback, TheShownFrameComesWithItsPalette) {
  auto p = Stepped(PresentationBuilder().Script("pa _1,15,0,0 box0,0,9,9,0,0,0,1 \\").Build());
  // Each hand-over is followed by a yield (100 µs): by 1 ms both statements have run.
  p->AdvanceTo(1000);
  graphics::ShownFrame frame;
  const Playback::FrameChange first = p->TakeFrame(frame);
  EXPECT_TRUE(first.picture);
  EXPECT_TRUE(first.palette);
  EXPECT_EQ(frame.indices[0], 1);
  EXPECT_EQ(frame.indices[10], 0);
  EXPECT_EQ(frame.palette[1][2], 255);      // red, in the display's blue, green, red order
  EXPECT_FALSE(p->TakeFrame(frame).any());  // nothing new since
  EXPECT_EQ(frame.palette[1][2], 255);
}

// The take of what was handed over: once, with the palette marked at the start.
TEST(SteppedPlayback, AHandOverIsTakenOnce) {
  auto q = Stepped(PresentationBuilder().Script("pa _1,15,0,0 box0,0,9,9,0,0,0,1 \\").Build());
  q->AdvanceTo(1000);
  graphics::ShownFrame frame;
  const std::optional<Playback::FrameChange> first = q->TakeHandedOverFrame(frame);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->picture);
  EXPECT_TRUE(first->palette);
  EXPECT_EQ(frame.indices[0], 1);
  EXPECT_EQ(frame.palette[1][2], 255);
  EXPECT_FALSE(q->TakeHandedOverFrame(frame).has_value());  // taken once
}

// The take that leaves the picture in the display image gives, frame by frame, what TakeFrame
// copies: through page flips, a roll, a mask and palette fades, stepped at 60 frames a second.
TEST(SteppedPlayback, AFrameReadInPlaceIsTheFrameTaken) {
  const Bytes file = PresentationBuilder()
                         .TimeScale("100")
                         .Script(
                             "tc t30c\nbox 0,0,99,99,0,0,0,1\nt3c\n"
                             "=@1,0\n[6\npa _1,@1,15,0\n+@1,3\nt2c\n]\n"
                             "pw1\nbox 200,100,299,199,1,0,0,0\nt5c\npd1\nt5c\npd0\n"
                             "t5c\nroll 40\nt4c\nroll 0\nmask 50,50,149,149\nt4c\n"
                             "mask 0,0,639,399\nt4c\n\\")
                         .Build();
  auto copied = Stepped(file);
  auto in_place = Stepped(file);
  graphics::ShownFrame frame;
  graphics::DisplayPalette palette{};
  int takes = 0;
  for (std::int64_t n = 0; n <= 180; ++n) {
    const std::int64_t t = n * kSecond / 60;
    copied->AdvanceTo(t);
    in_place->AdvanceTo(t);
    const Playback::FrameChange change = copied->TakeFrame(frame);
    const bool taken = in_place->TakeFrameInPlace(palette);
    if (n == 0) {
      EXPECT_TRUE(taken);  // the first take always gives the frame
    }
    if (!taken) {
      EXPECT_FALSE(change.any()) << t;  // nothing handed over: nothing new
      continue;
    }
    ++takes;
    EXPECT_EQ(
        std::memcmp(in_place->display_image(), frame.indices.data(), graphics::ShownFrame::kBytes),
        0)
        << t;
    EXPECT_EQ(palette, frame.palette) << t;
  }
  EXPECT_GT(takes, 10);  // the script hands over a picture or a palette that often
  EXPECT_FALSE(in_place->TakeFrameInPlace(palette));  // nothing new since the last take
}

// A threaded playback on a clock 1000 times faster than real time. The test sees the script
// only through the shown frame (taken under the exclusive section): each pass draws one more
// pixel of row 0.
}  // namespace
}  // namespace tolp
