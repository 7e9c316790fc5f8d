// Playbacks side by side in one process: each holds its own run, so stepping two interleaved,
// or running two on threads of their own at once, changes nothing either of them gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "engine/runtime/playback.h"
#include "tests/support/playback_access.h"
#include "tests/support/playback_fixtures.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::NamedPresentation;
using testing::Recording;

constexpr std::int64_t kStepUs = 40'000;
constexpr int kMoments = 100;  // four seconds

Recording Alone(const NamedPresentation& p) {
  auto playback = testing::SteppedPlayback(p);
  graphics::ShownFrame frame;
  Recording out;
  for (int i = 1; i <= kMoments; ++i) {
    playback->AdvanceTo(i * kStepUs);
    testing::TakeMoment(*playback, frame, out);
  }
  return out;
}

// Two playbacks made together and stepped a few statements at a time, in turn, to each moment.
std::pair<Recording, Recording> Interleaved(const NamedPresentation& a,
                                            const NamedPresentation& b) {
  auto pa = testing::SteppedPlayback(a);
  auto pb = testing::SteppedPlayback(b);
  graphics::ShownFrame fa;
  graphics::ShownFrame fb;
  std::pair<Recording, Recording> out;
  constexpr std::uint64_t kBatch = 3;
  for (int i = 1; i <= kMoments; ++i) {
    const std::int64_t t = i * kStepUs;
    bool a_done = false;
    bool b_done = false;
    while (!a_done || !b_done) {
      if (!a_done) a_done = pa->AdvanceTo(t, kBatch) < kBatch;
      if (!b_done) b_done = pb->AdvanceTo(t, kBatch) < kBatch;
    }
    testing::TakeMoment(*pa, fa, out.first);
    testing::TakeMoment(*pb, fb, out.second);
  }
  return out;
}

TEST(PlaybackIsolation, TwoPresentationsSteppedInterleavedGiveWhatEachGivesAlone) {
  const auto all = testing::Presentations();
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    const NamedPresentation& a = all[i];
    const NamedPresentation& b = all[i + 1];
    SCOPED_TRACE(a.name + " with " + b.name);
    const Recording alone_a = Alone(a);
    const Recording alone_b = Alone(b);
    const auto [together_a, together_b] = Interleaved(a, b);
    for (int m = 0; m < kMoments; ++m) {
      ASSERT_EQ(together_a.frames[m], alone_a.frames[m]) << a.name << " frame at moment " << m;
      ASSERT_EQ(together_a.sound[m], alone_a.sound[m]) << a.name << " sound at moment " << m;
      ASSERT_EQ(together_b.frames[m], alone_b.frames[m]) << b.name << " frame at moment " << m;
      ASSERT_EQ(together_b.sound[m], alone_b.sound[m]) << b.name << " sound at moment " << m;
    }
  }
}

// A sound archive of one raw sound of `length` samples of `level`.
Bytes OneSound(std::size_t length, std::uint8_t level) {
  testing::SoundArchiveBuilder archive;
  archive.Raw(Bytes(length, level));
  return archive.End().Build();
}

TEST(PlaybackIsolation, TheRandomNumbersOfOnePlaybackDoNotMoveAnothers) {
  const Bytes file =
      testing::PresentationBuilder().Script("=@1,r30000 =@2,r30000 =@3,r30000 \\").Build();
  const NamedPresentation p{"Random", file, {}};
  auto first = testing::SteppedPlayback(p);
  first->AdvanceTo(100'000);
  auto second = testing::SteppedPlayback(p);
  second->AdvanceTo(100'000);
  for (std::size_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(TestWorkArea(*second).interp.variables[n], TestWorkArea(*first).interp.variables[n]);
  }
}

// Two playbacks, each stepped on a thread of its own at the same time: both run to their halts
// with the values they would have alone (run under ThreadSanitizer by the sanitizer build).
TEST(PlaybackIsolation, TwoPlaybacksRunAtOnceOnTwoThreads) {
  const Bytes a = testing::PresentationBuilder()
                      .TimeScale("100")
                      .Script(
                          "pa _1,15,0,0 tc =@1,0 [40 pc 0 +@1,1 box@1,0,@1,0,0,0,0,1 t1c ] "
                          "=@5,r1000 =@6,7 box639,0,639,0,0,0,0,1 \\")
                      .Chunk(OneSound(300, 9))
                      .Build();
  const Bytes b = testing::PresentationBuilder()
                      .TimeScale("100")
                      .Script(
                          "pa _1,15,0,0 tc =@1,0 [25 pc 0,3 pwt 8 +@1,2 t2c ] =@5,r1000 =@6,9 "
                          "box639,0,639,0,0,0,0,1 \\")
                      .Chunk(OneSound(500, 5))
                      .Build();
  Playback pa(Playback::Settings{});
  Playback pb(Playback::Settings{});
  const auto load = [](Playback& p, const Bytes& file) {
    auto data = std::make_unique<std::uint8_t[]>(file.size());
    std::memcpy(data.get(), file.data(), file.size());
    return p.LoadBytes(std::move(data), file.size());
  };
  ASSERT_EQ(load(pa, a), 1);
  ASSERT_EQ(load(pb, b), 1);
  // Each advanced on a thread of its own, in small steps, both at once.
  const auto run = [](Playback& p) {
    for (std::int64_t t = 0; t <= 100'000'000 && !p.halted(); t += 10'000) p.AdvanceTo(t);
  };
  std::thread ta(run, std::ref(pa));
  std::thread tb(run, std::ref(pb));
  ta.join();
  tb.join();
  EXPECT_TRUE(pa.halted());
  EXPECT_TRUE(pb.halted());
  pa.Stop();
  pb.Stop();
  const auto var = [](Playback& p, std::size_t n) { return TestWorkArea(p).interp.variables[n]; };
  EXPECT_EQ(var(pa, 6), 7);
  EXPECT_EQ(var(pb, 6), 9);
  EXPECT_EQ(var(pa, 1), 40);
  EXPECT_EQ(var(pb, 1), 50);
  // The first random number of a fresh run, in each.
  EXPECT_EQ(var(pa, 5), var(pb, 5));
}

}  // namespace
}  // namespace tolp
