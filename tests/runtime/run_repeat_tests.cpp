// The repeat watch: a stepped run found to come back to an earlier state, and not found where
// something the run can still read differs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/runtime/playback.h"
#include "engine/runtime/run_repeat.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"

namespace tolp {
namespace {

using testing::Bytes;
using testing::PresentationBuilder;

constexpr std::int64_t kLook = 10000;  // a look every hundredth, as the flash scan looks
constexpr std::int64_t kLimit = 60'000'000;

std::unique_ptr<Playback> Stepped(const std::string& script) {
  const Bytes file = PresentationBuilder().TimeScale("100").Script(script).Build();
  auto playback = std::make_unique<Playback>(Playback::Settings{});
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  EXPECT_EQ(playback->LoadBytes(std::move(data), file.size()), 1);
  return playback;
}

struct Repeat {
  std::int64_t found_us = -1;
  std::int64_t since_us = -1;
};

// Looks at the run every hundredth up to a minute, taking the picture as a driver does (a new
// one is something from outside: the watch forgets); `at_look` runs before each look.
template <typename AtLook>
Repeat Watch(Playback& playback, AtLook at_look) {
  RunRepeatWatch watch;
  graphics::DisplayPalette palette{};
  for (std::int64_t u = kLook; u <= kLimit; u += kLook) {
    playback.AdvanceTo(u);
    if (playback.TakeFrameInPlace(palette)) watch.Forget();
    at_look(u);
    if (watch.Look(TestWorkArea(playback), u)) return {u, watch.since_us()};
  }
  return {};
}

// A key poll of a hundredth a pass, whose variable counts to 5 and stays there.
const std::string kPoll = "=@1,0\n[\n{<@1,5\n+@1,1\n}\n{=ka,1\nj1\n}\nt1c\n]\n#1 \\\n";

TEST(RunRepeatWatch, AKeyPollIsFoundToRepeatOnceItsVariablesStand) {
  auto playback = Stepped(kPoll);
  const Repeat r = Watch(*playback, [](std::int64_t) {});
  ASSERT_GE(r.found_us, 0);
  EXPECT_GE(r.since_us, 50000);  // not before the count has reached 5
  EXPECT_GT(r.found_us, r.since_us);
  EXPECT_LT(r.found_us, kLimit);
}

// A character typed and not taken yet is part of the state, though the watch compares the
// keyboard input only once the other fields have come back: a run that holds one at the look
// the repeat would be told at is not found to repeat there, but one period later.
TEST(RunRepeatWatch, ACharacterWaitingInTheInputIsPartOfTheState) {
  auto steady = Stepped("[\nt1c\n]\n");
  const Repeat plain = Watch(*steady, [](std::int64_t) {});
  ASSERT_GE(plain.found_us, 0);
  const std::int64_t period = plain.found_us - plain.since_us;
  ASSERT_GT(period, 0);

  // The loop never tests a key: a character typed after the anchor stays in the input.
  auto typed = Stepped("[\nt1c\n]\n");
  Playback* p = typed.get();
  const Repeat later = Watch(*typed, [&](std::int64_t u) {
    if (u == plain.found_us - kLook) TestWorkArea(*p).keys.input.TypeCharacter('a');
  });
  ASSERT_GE(later.found_us, 0);
  EXPECT_EQ(later.since_us, plain.found_us);
  EXPECT_EQ(later.found_us, plain.found_us + period);
}

}  // namespace
}  // namespace tolp
