// Language corners that the other tables leave out: skips that a zero byte stops, the until
// form on a loop that is no repeat loop, and else tails that match only in part.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

struct CornerCase {
  const char* name;
  std::string script;
  std::vector<std::pair<int, int>> variables;  // variable number, expected value
  int loop_depth = 0;
};

void PrintTo(const CornerCase& c, std::ostream* os) { *os << c.name; }

class Corner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(Corner, RunsToTheHalt) {
  const CornerCase& c = GetParam();
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript(c.script));
  run.Run(10'000);
  EXPECT_TRUE(run.halted());
  for (const auto& [n, value] : c.variables) EXPECT_EQ(run.var(n), value) << "variable " << n;
  EXPECT_EQ(run.wa().interp.loop_depth, c.loop_depth);
}

using namespace std::string_literals;

const CornerCase kCorners[] = {
    // The skip of a false block ends behind a zero byte; what follows runs.
    {"ZeroByteStopsABlockSkip", "{=@1,1 =@2,1 \0=@3,1 } \\"s, {{2, 0}, {3, 1}}},
    {"ZeroByteStopsAWhileSkip", "=@1,9 [<@1,5 +@2,1 \0=@3,1 ] \\"s, {{2, 0}, {3, 1}}},
    {"ZeroByteStopsAnElseSkip", "=@1,1 {=@1,1 }else{ =@2,1 \0=@3,1 } \\"s, {{2, 0}, {3, 1}}},
    // A conditional "]" on a while loop removes the frame and leaves "=@1,5" to run as a
    // statement.
    {"UntilOnAWhileLoopEndsEarly", "[=@1,0 +@2,1 ]=@1,5 \\", {{1, 5}, {2, 1}}},
    // Behind a "}" whose block ran, "e" starts the tail: "ex" ends it, and the skip still
    // counts from the depth of one.
    {"PartialElseTailStillSkips",
     "=@1,1 {=@1,1 }ex{ =@2,1 } =@3,1 } =@4,1 \\",
     {{2, 0}, {3, 0}, {4, 1}}},
    // Behind the "}" of a skipped block, "elsx" ends the tail after the "x" and the text behind
    // it runs as the else part.
    {"PartialElseTailAfterASkip", "{=@1,1 }elsx =@2,1 } =@3,1 \\", {{2, 1}, {3, 1}}},
};
INSTANTIATE_TEST_SUITE_P(Language, Corner, ::testing::ValuesIn(kCorners),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp
