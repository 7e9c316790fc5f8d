// Tests of the clock seam and the keyboard seam.
#include <gtest/gtest.h>

#include <thread>

#include "engine/kernel/clock.h"
#include "engine/kernel/keyboard.h"
#include "tests/support/test_platform.h"

namespace tolp::kernel {
namespace {

// Drives a virtual clock through its sleeps and reads it back in microseconds, or in hundredths of
// a second through the platform's clock. The real clock is held only to bounds, since its readings
// depend on the time of the run. The last test types characters into the keyboard input and takes
// them out again.
TEST(VirtualClock, MovesOnlyWhenSomeoneSleeps) {
  VirtualClock clock(1000);
  EXPECT_EQ(clock.NowMicros(), 1000);
  EXPECT_EQ(clock.NowMicros(), 1000);
  clock.Sleep(3000);
  EXPECT_EQ(clock.NowMicros(), 1000 + 3'000'000);
  clock.Sleep(0);  // a yield moves it a little, so that polling loops progress
  EXPECT_EQ(clock.NowMicros(), 1000 + 3'000'000 + VirtualClock::kYieldMicros);
}

TEST(VirtualClock, ReadClockIsHundredthsAndDoesNotWrapAtMidnight) {
  VirtualClock clock(24LL * 3600 * 1000000 - 10'000);  // 23:59:59.99
  tolp::testing::Platform().SetClock(&clock);
  EXPECT_EQ(ReadClock(), 8'639'999u);
  clock.Sleep(20);
  // A day has 8'640'000 hundredths, and 20 ms adds two to 8'639'999; a clock wrapping at midnight
  // would read 1.
  EXPECT_EQ(ReadClock(), 8'640'001u);
  // The platform holds a pointer to a local clock, so it is detached before the clock's scope
  // ends.
  tolp::testing::Platform().SetClock(nullptr);
}

TEST(VirtualClock, ListenerSeesEveryAdvance) {
  VirtualClock clock(0);
  std::int64_t seen = -1;
  clock.SetAdvanceListener([&](std::int64_t now) { seen = now; });
  clock.Sleep(5);
  EXPECT_EQ(seen, 5000);
}

TEST(RealClock, StartsAtTheTimeOfDayAndMovesForward) {
  RealClock clock;
  const std::int64_t a = clock.NowMicros();
  EXPECT_GE(a, 0);
  EXPECT_LT(a, 24LL * 3600 * 1000000 + 1000000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(clock.NowMicros(), a + 2000);
}

TEST(KeyboardInput, TakingTypedKeysKeepsLaterOnes) {
  KeyboardInput input;
  std::array<std::uint8_t, 256> typed{};
  input.TypeCharacter('a');
  input.TakeTyped(typed);
  EXPECT_EQ(typed['a'], 1);
  input.TypeCharacter('b');
  // Cleared here, so a 1 at 'a' afterwards could only come from a key the first take left behind.
  typed.fill(0);
  input.TakeTyped(typed);
  EXPECT_EQ(typed['a'], 0);
  EXPECT_EQ(typed['b'], 1);
}

}  // namespace
}  // namespace tolp::kernel
