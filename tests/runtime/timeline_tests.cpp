// The timeline: seeks into its saved states give the frames and the sound of a run from the
// start with the same keys; frame steps land on the renderer's frames; keys added, pressed live
// or cut change the course ahead; the memory bound thins the states; the length is found or
// stays unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/runtime/timeline.h"
#include "tests/support/playback_fixtures.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::NamedPresentation;

constexpr std::int64_t kFrameUs = 1'000'000 / 30;

std::vector<std::uint8_t> FrameBytes(Playback& playback, graphics::ShownFrame& frame) {
  playback.TakeFrame(frame);
  std::vector<std::uint8_t> bytes(frame.indices.begin(), frame.indices.end());
  for (const auto& entry : frame.palette) bytes.insert(bytes.end(), entry.begin(), entry.end());
  return bytes;
}

/// What `tolp render --at T` does: the run from the start in slices of 0.1 s up to T.
void StepLikeRenderAt(Playback& playback, std::int64_t t_us) {
  for (std::int64_t t = 0;; t = std::min(t_us, t + 100'000)) {
    playback.AdvanceTo(t);
    if (t == t_us) break;
  }
}

std::unique_ptr<Playback> Fresh(const Bytes& file, const std::vector<KeyEvent>& keys) {
  NamedPresentation p{"", file, keys};
  return testing::SteppedPlayback(p);
}

/// Settings with a horizon of a minute: the fixture of timers never ends, and a minute shows all
/// of it (the ten minutes of the players are the benchmark's).
Timeline::Settings MinuteAhead() {
  Timeline::Settings settings;
  settings.horizon_us = 60'000'000;
  return settings;
}

std::unique_ptr<Timeline> LookedAhead(const Bytes& file, const std::vector<KeyEvent>& keys,
                                      Timeline::Settings settings = MinuteAhead()) {
  auto timeline = std::make_unique<Timeline>();
  std::string error;
  EXPECT_EQ(timeline->Load(file.data(), file.size(), settings, &error), 1) << error;
  for (const KeyEvent& k : keys) timeline->AddKey(k);
  while (timeline->LookAhead(1'000'000)) {
  }
  return timeline;
}

/// A moment of the run: its frame and the sound of the 0.35 s after it, in two takes.
struct After {
  std::vector<std::uint8_t> frame;
  std::vector<std::int16_t> sound1, sound2;
  std::vector<std::uint8_t> frame2;
};

After TakeAfter(Playback& playback, std::int64_t t_us, graphics::ShownFrame& frame) {
  After a;
  a.frame = FrameBytes(playback, frame);
  playback.AdvanceTo(t_us + 150'000);
  a.sound1 = playback.TakeAudio();
  playback.AdvanceTo(t_us + 350'000);
  a.frame2 = FrameBytes(playback, frame);
  a.sound2 = playback.TakeAudio();
  return a;
}

void ExpectSame(const After& got, const After& want, std::int64_t t_us) {
  EXPECT_TRUE(got.frame == want.frame) << "frame at " << t_us;
  EXPECT_TRUE(got.sound1 == want.sound1) << "sound after " << t_us;
  EXPECT_TRUE(got.frame2 == want.frame2) << "frame 0.35 s after " << t_us;
  EXPECT_TRUE(got.sound2 == want.sound2) << "sound 0.15 s to 0.35 s after " << t_us;
}

/// Seeks one live playback to each moment (in the order given) and compares with a run from
/// the start, stepped as the renderer steps to the moment.
void ExpectSeeksLikeStraightRuns(const Bytes& file, const std::vector<KeyEvent>& keys,
                                 Timeline& timeline, const std::vector<std::int64_t>& moments) {
  auto live = Fresh(file, {});
  graphics::ShownFrame live_frame, frame;
  for (const std::int64_t t : moments) {
    SCOPED_TRACE(t);
    std::string error;
    ASSERT_TRUE(timeline.Seek(*live, t, &error)) << error;
    const After got = TakeAfter(*live, t, live_frame);
    auto straight = Fresh(file, keys);
    StepLikeRenderAt(*straight, t);
    straight->TakeAudio();
    const After want = TakeAfter(*straight, t, frame);
    ExpectSame(got, want, t);
    live->AdvanceTo(t + 500'000);  // the live run goes on a little before the next seek
  }
}

/// 30 moments anywhere in [0, end), in no order: mid-wait, mid-sound, before and after states.
std::vector<std::int64_t> Moments(std::int64_t end_us, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> any(0, std::max<std::int64_t>(1, end_us - 1));
  std::vector<std::int64_t> moments;
  for (int i = 0; i < 30; ++i) moments.push_back(any(random));
  moments[0] = 0;
  moments[1] = 2'000'000;  // exactly at a state
  moments[2] = 1'999'999;
  return moments;
}

/// Sounds in mid-play and keys that start them, beside drawing: the keys fixture with a sound
/// that loops and one that plays while the loop runs.
Bytes SoundsAndKeysPresentation() {
  std::vector<std::int8_t> ramp(30000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int8_t>(i % 200 - 100);
  return testing::PresentationBuilder()
      .TimeScale("100")
      .Script(
          "pa _1,15,0,0\n=@2,0\npc 1,1.\ntc\n"
          "[400 =@9,kS0123456789\n{>@9,0 box@2,0,@2+7,99,0,0,0,1\n+@2,8\npc 0\n}\nt1c\n]\n"
          "pc 2,1\npwt 4\n\\\n")
      .Chunk(testing::SoundArchiveBuilder()
                 .Raw(Bytes(4000, 30))
                 .RawSigned(ramp)
                 .RawSigned(std::vector<std::int8_t>(9000, 40))
                 .End()
                 .Build())
      .Build();
}

std::vector<KeyEvent> SessionKeys() {
  std::vector<KeyEvent> keys = testing::SomeKeys();
  KeyEvent late;
  late.at_us = 3'300'000;
  late.hold_us = 20'000;
  late.virtual_key = kernel::kVkSpace;
  keys.push_back(late);
  return keys;
}

TEST(Timeline, SeeksGiveTheFramesAndSoundOfARunFromTheStart) {
  struct Case {
    std::string name;
    Bytes file;
    std::vector<KeyEvent> keys;
  };
  std::vector<Case> cases;
  cases.push_back({"SoundsAndKeys", SoundsAndKeysPresentation(), SessionKeys()});
  cases.push_back({"SoundAndTimers", testing::SoundAndTimersPresentation(), {}});
  const Bytes demo = testing::DemoPresentation();
  if (!demo.empty()) cases.push_back({"Demo", demo, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto timeline = LookedAhead(c.file, c.keys);
    // The fixture of timers waits for its channels at the end, for ever.
    const std::int64_t end =
        timeline->length_us() >= 0 ? timeline->length_us() : timeline->looked_ahead_us();
    ASSERT_GT(end, 4'000'000);
    ExpectSeeksLikeStraightRuns(c.file, c.keys, *timeline,
                                Moments(std::min<std::int64_t>(end, 20'000'000), 7));
  }
}

TEST(Timeline, FrameStepsLandOnTheRenderersFramesOfEachChange) {
  const Bytes demo = testing::DemoPresentation();
  const Bytes file = demo.empty() ? testing::GraphicsPresentation() : demo;
  auto timeline = LookedAhead(file, {});
  std::vector<std::int64_t> forward;
  std::int64_t t = -1;
  for (int i = 0; i < 10; ++i) {
    t = timeline->NextPictureChange(t);
    ASSERT_GE(t, 0) << "only " << i << " picture changes";
    forward.push_back(t);
  }
  EXPECT_EQ(forward[0], 0);
  std::vector<std::int64_t> back;
  std::int64_t b = t + 1;
  for (int i = 0; i < 10; ++i) back.push_back(b = timeline->PreviousPictureChange(b));
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, forward);
  EXPECT_EQ(timeline->PreviousPictureChange(0), -1);

  auto live = Fresh(file, {});
  graphics::ShownFrame live_frame, frame;
  for (const std::int64_t c : forward) {
    SCOPED_TRACE(c);
    ASSERT_TRUE(timeline->Seek(*live, c, nullptr));
    auto straight = Fresh(file, {});
    StepLikeRenderAt(*straight, c);
    const std::vector<std::uint8_t> at = FrameBytes(*straight, frame);
    EXPECT_TRUE(FrameBytes(*live, live_frame) == at);
    if (c > 0) {
      // A change: the renderer's frame before it differs, and none between them does.
      auto before = Fresh(file, {});
      StepLikeRenderAt(*before, c - kFrameUs);
      EXPECT_FALSE(FrameBytes(*before, frame) == at);
    }
  }
  // Between two changes, every frame time shows the frame of the first.
  auto run = Fresh(file, {});
  graphics::ShownFrame run_frame;
  std::vector<std::uint8_t> last;
  for (std::int64_t k = 0; k * kFrameUs <= forward.back(); ++k) {
    const std::int64_t ft = k * 1'000'000 / 30;
    run->AdvanceTo(ft);
    std::vector<std::uint8_t> now = FrameBytes(*run, run_frame);
    const bool listed = std::find(forward.begin(), forward.end(), ft) != forward.end();
    EXPECT_EQ(listed, k == 0 || now != last) << "frame time " << ft;
    last = std::move(now);
  }
}

TEST(Timeline, AKeyAddedLaterChangesTheCourseFromItsTimeOn) {
  const Bytes file = SoundsAndKeysPresentation();
  auto timeline = LookedAhead(file, {});
  const std::int64_t without = timeline->length_us();
  ASSERT_GT(without, 0);
  const std::size_t states = timeline->state_count();
  KeyEvent key;
  key.at_us = 2'500'000;
  key.virtual_key = kernel::kVkSpace;
  timeline->AddKey(key);
  // The states from the key's time on are gone; the look-ahead starts again before it.
  EXPECT_LT(timeline->state_count(), states);
  EXPECT_EQ(timeline->length_us(), -1);
  EXPECT_LE(timeline->looked_ahead_us(), key.at_us);
  EXPECT_TRUE(timeline->looking());
  while (timeline->LookAhead(500'000)) {
  }
  ASSERT_GT(timeline->length_us(), 0);
  ExpectSeeksLikeStraightRuns(file, {key}, *timeline,
                              {2'600'000, 1'000'000, 3'100'000, 2'499'999, 4'000'000});
}

TEST(Timeline, LiveKeysMakeTheLiveRunTheRunThatReplaysTheLog) {
  const Bytes file = SoundsAndKeysPresentation();
  auto timeline = LookedAhead(file, {});
  auto live = Fresh(file, {});
  // Driven as a player drives it: toward a clock in uneven steps, keys between the steps.
  struct Step {
    std::int64_t to_us;
    int key;  // a key-state index pressed (+) or released (-) after the step; 0: none
    unsigned char typed;
  };
  const Step steps[] = {{170'000, 0, 0},
                        {433'000, kernel::kVkSpace + 1, 0},
                        {452'000, -(kernel::kVkSpace + 1), 0},
                        {901'000, 0, '5'},
                        {1'250'500, kernel::kVkSpace + 1, 0},
                        {1'251'000, -(kernel::kVkSpace + 1), 0},
                        {1'800'000, kernel::kVkSpace + 1, 0},
                        {2'400'000, -(kernel::kVkSpace + 1), 0},
                        {3'000'000, 0, 0}};
  graphics::ShownFrame frame;
  testing::Recording got;
  for (const Step& s : steps) {
    live->AdvanceTo(s.to_us);
    testing::TakeMoment(*live, frame, got);
    if (s.key > 0) timeline->Press(*live, s.key - 1, 0, true);
    if (s.key < 0) timeline->Press(*live, -s.key - 1, 0, false);
    if (s.typed) timeline->Press(*live, -1, s.typed, true);
    timeline->LookAhead(300'000);  // the look-ahead runs meanwhile
  }
  const std::vector<KeyEvent> keys = timeline->keys();
  ASSERT_EQ(keys.size(), 4u);
  for (const KeyEvent& k : keys) EXPECT_NE(k.hold_us, Timeline::kHeld);
  // The taps (0.5 ms and 19 ms between down and up) are held as a --key without a hold is, and
  // the script's key test between its waits sees the shortest one.
  EXPECT_EQ(keys[0].hold_us, 100'000);
  EXPECT_EQ(keys[2].hold_us, 100'000);
  EXPECT_GT(keys[3].hold_us, 500'000);
  {
    std::vector<KeyEvent> without = keys;
    without.erase(without.begin() + 2);
    auto with_tap = Fresh(file, keys);
    auto no_tap = Fresh(file, without);
    with_tap->AdvanceTo(1'700'000);
    no_tap->AdvanceTo(1'700'000);
    graphics::ShownFrame a, b;
    EXPECT_FALSE(FrameBytes(*with_tap, a) == FrameBytes(*no_tap, b)) << "the tap was not seen";
  }
  // The same moments of a run from the start with the log's keys scheduled.
  auto replay = Fresh(file, keys);
  testing::Recording want;
  for (const Step& s : steps) {
    replay->AdvanceTo(s.to_us);
    testing::TakeMoment(*replay, frame, want);
  }
  for (std::size_t i = 0; i < got.frames.size(); ++i) {
    EXPECT_TRUE(got.frames[i] == want.frames[i]) << "frame at step " << i;
    EXPECT_TRUE(got.sound[i] == want.sound[i]) << "sound at step " << i;
  }
  // The keys changed what a key-less look-ahead had found; it finds it again with them.
  while (timeline->LookAhead(1'000'000)) {
  }
  ExpectSeeksLikeStraightRuns(file, keys, *timeline, {2'000'000, 1'260'000, 300'000, 2'900'000});
}

TEST(Timeline, SeekingBackAndCuttingDropsTheKeysAfterTheTarget) {
  const Bytes file = SoundsAndKeysPresentation();
  const std::vector<KeyEvent> all = SessionKeys();
  auto timeline = LookedAhead(file, all);
  timeline->CutKeysAfter(1'250'000);  // the digit at 1.25 s stays, the later ones go
  const std::vector<KeyEvent> kept = timeline->keys();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].at_us, 1'250'000);
  while (timeline->LookAhead(1'000'000)) {
  }
  ExpectSeeksLikeStraightRuns(file, kept, *timeline, {1'300'000, 2'500'000, 3'400'000, 600'000});
}

TEST(Timeline, TheMemoryBoundThinsTheOlderStates) {
  const Bytes demo = testing::DemoPresentation();
  const Bytes file = demo.empty() ? testing::SoundAndTimersPresentation() : demo;
  auto whole = LookedAhead(file, {});
  const std::size_t all = whole->state_count();
  ASSERT_GE(all, 6u);
  Timeline::Settings small = MinuteAhead();
  small.memory_limit_bytes = whole->memory_bytes() / 3;
  auto thin = LookedAhead(file, {}, small);
  EXPECT_LT(thin->state_count(), all);
  EXPECT_LE(thin->memory_bytes(), small.memory_limit_bytes + whole->memory_bytes() / all * 2);
  EXPECT_EQ(thin->length_us(), whole->length_us());
  // Seeks still give the run's moments, from states further back.
  ExpectSeeksLikeStraightRuns(file, {}, *thin, Moments(thin->length_us(), 11));
}

TEST(Timeline, TheLengthIsFoundOrStaysUnknownPastTheHorizon) {
  struct Case {
    const char* name;
    const char* script;
    std::int64_t length_us;  // -1: unknown
  };
  const Case cases[] = {
      // A second after the halt, as a render ends.
      {"halts", "tc\nt150c\n\\\n", 2'500'000},
      // Halts just before the horizon: its last second is looked at past it.
      {"halts by the horizon", "tc\nt1990c\n\\\n", 20'900'000},
      // Where it runs off the end of its file.
      {"runs off", "tc\nt120c\n", 1'200'000},
      // Never ends: the look-ahead stops at the horizon.
      {"loops", "tc\n[ box0,0,9,9,0,0,0,1\nt1c\n]\n", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = testing::PresentationBuilder().TimeScale("100").Script(c.script).Build();
    Timeline::Settings settings;
    settings.horizon_us = 20'000'000;
    auto timeline = LookedAhead(file, {}, settings);
    EXPECT_EQ(timeline->length_us(), c.length_us);
    EXPECT_FALSE(timeline->looking());
    EXPECT_FALSE(timeline->LookAhead(1'000'000));  // nothing more to do: no work
    if (c.length_us < 0) {
      EXPECT_GE(timeline->looked_ahead_us(), settings.horizon_us - kFrameUs);
      // A key later on moves the horizon with it.
      KeyEvent key;
      key.at_us = 15'000'000;
      key.character = 'a';
      timeline->AddKey(key);
      EXPECT_TRUE(timeline->LookAhead(1'000'000));
    } else {
      EXPECT_EQ(timeline->looked_ahead_us(), c.length_us);
      // A key after the end changes nothing: no look-ahead starts again.
      KeyEvent key;
      key.at_us = c.length_us + 1;
      key.virtual_key = kernel::kVkSpace;
      timeline->AddKey(key);
      EXPECT_FALSE(timeline->looking());
    }
  }
}

// The desktop's use: the look-ahead on a thread of its own while keys and seeks come from
// another. A seek uses only states of the keys as they stand, whatever the look-ahead is doing.
TEST(Timeline, SeeksAndKeysWhileTheLookAheadRunsOnAnotherThread) {
  const Bytes file = SoundsAndKeysPresentation();
  const std::vector<KeyEvent> keys = SessionKeys();
  Timeline timeline;
  ASSERT_EQ(timeline.Load(file.data(), file.size(), Timeline::Settings{}, nullptr), 1);
  std::atomic<bool> stop{false};
  std::thread look([&] {
    // Until the seeks are over and the end is found (the seeks may well be over first).
    while (!stop.load() || timeline.looking()) {
      if (!timeline.LookAhead(200'000)) std::this_thread::yield();
    }
  });
  for (const KeyEvent& k : keys) {
    timeline.AddKey(k);
    std::this_thread::yield();
  }
  ExpectSeeksLikeStraightRuns(file, keys, timeline,
                              {3'500'000, 500'000, 2'200'000, 4'100'000, 1'300'000, 2'000'000});
  stop.store(true);
  look.join();
  EXPECT_GT(timeline.length_us(), 0);
}

// The look-ahead thread of the header: it sleeps once the end is found, wakes for a key that
// changes the course, and ends at a stop request.
TEST(Timeline, ALookAheadThreadSleepsAtTheEndAndWakesForAKey) {
  const Bytes file = SoundsAndKeysPresentation();
  Timeline timeline;
  ASSERT_EQ(timeline.Load(file.data(), file.size(), Timeline::Settings{}, nullptr), 1);
  std::atomic<int> calls{0};
  std::jthread look([&](std::stop_token stop) {
    while (timeline.WaitForWork(stop)) {
      timeline.LookAhead(500'000);
      ++calls;
    }
  });
  auto wait_for_end = [&] {
    for (int i = 0; i < 60000 && timeline.length_us() < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(timeline.length_us(), 0);
  };
  wait_for_end();
  const std::int64_t without = timeline.length_us();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int settled = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), settled);  // asleep: no call at all
  KeyEvent key;
  key.at_us = 1'000'000;
  key.virtual_key = kernel::kVkSpace;
  timeline.AddKey(key);
  wait_for_end();
  EXPECT_GT(calls.load(), settled);
  EXPECT_NE(timeline.length_us(), -1);
  (void)without;
  look.request_stop();
  look.join();
}

TEST(Timeline, ASeekIntoAnotherFileIsRefusedAndLeavesTheRunAlone) {
  auto timeline = LookedAhead(testing::GraphicsPresentation(), {});
  auto other = Fresh(testing::SoundAndTimersPresentation(), {});
  other->AdvanceTo(700'000);
  const std::vector<std::uint8_t> before = other->SaveState();
  std::string error;
  EXPECT_FALSE(timeline->Seek(*other, 1'000'000, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(other->SaveState(), before);
}

TEST(Timeline, APausedLiveRunStaysPausedAfterASeek) {
  const Bytes file = testing::SoundAndTimersPresentation();
  auto timeline = LookedAhead(file, {});
  auto live = Fresh(file, {});
  live->AdvanceTo(500'000);
  live->SetPaused(true);
  ASSERT_TRUE(timeline->Seek(*live, 3'000'000, nullptr));
  EXPECT_TRUE(live->paused());
  live->AdvanceTo(3'400'000);  // paused: the clock stands
  EXPECT_LE(live->now_us(), 3'000'000);
}

}  // namespace
}  // namespace tolp
