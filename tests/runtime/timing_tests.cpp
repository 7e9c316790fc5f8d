// Timing statements on the virtual clock: timer reset, timed waits, the time scale.
#include <gtest/gtest.h>

#include <limits>

#include "engine/runtime/statements.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;
constexpr std::int64_t kSecond = 1'000'000;

struct WaitCase {
  const char* name;
  const char* script;
  const char* scale;
  std::int64_t lasts_us;  // clock time the script takes up to its halt
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << testing::Printable(c.script); }

class Wait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(Wait, TakesItsClockTime) {
  const WaitCase& c = GetParam();
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript(c.script, c.scale));
  const std::int64_t start = run.clock().NowMicros();
  run.Run();
  ASSERT_TRUE(run.halted());
  // Waits poll in 1 ms steps; the pacing adds 10 ms per 513 statements.
  EXPECT_GE(run.clock().NowMicros() - start, c.lasts_us);
  EXPECT_LT(run.clock().NowMicros() - start, c.lasts_us + 20'000);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, Wait,
    ::testing::Values(WaitCase{"ResetOnly", "tc\n\\", "1.0", 0},
                      WaitCase{"ResetAndWait", "tc3 \\", "1.0", 3 * kSecond},
                      WaitCase{"WaitFromTheLastReset", "tc\nt5 \\", "1.0", 5 * kSecond},
                      WaitCase{"WaitAlreadyPassed", "tc\nt2 t1 \\", "1.0", 2 * kSecond},
                      WaitCase{"WaitThenResetPacesALoop", "tc\n[4 t1c ] \\", "1.0", 4 * kSecond},
                      WaitCase{"ChainedWaits", "tc1c2c3 \\", "1.0", 6 * kSecond},
                      WaitCase{"UpperCaseC", "tc1C2 \\", "1.0", 3 * kSecond},
                      WaitCase{"SixtiethsOfASecond", "tc60 \\", "60", kSecond},
                      WaitCase{"FractionalScale", "tc3 \\", "1.5", 2 * kSecond},
                      WaitCase{"NegativeCountReturnsAtOnce", "tc\nt-5 \\", "1.0", 0},
                      WaitCase{"CountStatementSetsTheScale", "count 30 tc30 \\", "1.0", kSecond},
                      WaitCase{"CountBelowOneIsOne", "count 0 tc2 count -5 tc1 \\", "60",
                               3 * kSecond},
                      WaitCase{"ToneIsNoWait", "tone 5 \\", "1.0", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The header's time scale is a plain decimal: "inf" (which once made every wait end at once)
// reads as 0, as a word would, and a timed wait under a scale of 0 lasts until the run stops.
TEST(Wait, AnInfiniteScaleInTheHeaderIsZeroAndTheWaitLastsUntilAStop) {
  for (const char* scale : {"inf", "0"}) {
    ScriptRunner run;
    ASSERT_TRUE(run.LoadScript("tc\n t5 \\", scale));
    EXPECT_EQ(run.wa().file.time_scale, 0.0f) << scale;
    const std::int64_t stop_at = run.now_us() + 60 * kSecond;
    run.Run(10'000, stop_at);
    EXPECT_FALSE(run.halted()) << scale;
    EXPECT_GE(run.now_us(), stop_at) << scale;
    // A stop ends the wait, and the statement after it never runs.
    run.RequestStop();
    run.Run(10'000);
    EXPECT_FALSE(run.halted()) << scale;
  }
}

TEST(Timing, CountTakenThroughAComment) {
  ScriptRunner run;
  // The count is read through the comment; the "=" of the next line is taken as its term.
  ASSERT_TRUE(run.LoadScript("tc;c\n=@1,1 \\"));
  run.Run();
  EXPECT_TRUE(run.halted());
  EXPECT_EQ(run.var(1), 0);
}

TEST(Timing, WaitSpanningMidnightEndsOnTime) {
  ScriptRunner run(24LL * 3600 * kSecond - kSecond);  // 23:59:59
  ASSERT_TRUE(run.LoadScript("tc3 \\"));
  run.Run();
  EXPECT_EQ(run.clock().NowMicros(), 24LL * 3600 * kSecond + 2 * kSecond);
}

TEST(Timing, AWaitEndsOnAStopRequest) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("tc\nt30000 =@1,1 \\", "nan"));  // NaN: the wait never ends
  run.Step();
  run.RequestStop();
  const std::int64_t before = run.clock().NowMicros();
  run.Step();
  EXPECT_EQ(run.clock().NowMicros(), before);
  EXPECT_EQ(run.var(1), 0);
}

TEST(Timing, CountStatementKeepsTheTimer) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("tc\nt1 count 2 t4 \\"));
  run.Run();
  EXPECT_FLOAT_EQ(run.wa().file.time_scale, 2.0f);
  EXPECT_GE(run.clock().NowMicros() - kernel::VirtualClock::kNoon, 2 * kSecond);
  EXPECT_LT(run.clock().NowMicros() - kernel::VirtualClock::kNoon, 2 * kSecond + 20'000);
}

}  // namespace
}  // namespace tolp
