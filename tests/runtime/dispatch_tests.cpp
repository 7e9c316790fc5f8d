// ExecuteStatement: where one statement leaves the cursor, for selectors, early ends and the
// end of the data. (Statements whose handlers belong to graphics and sound are left to their
// own tests.)
#include <gtest/gtest.h>

#include "engine/runtime/statements.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

// Runs a single statement from a short text and checks where the cursor stands afterwards, which
// shows how much of the text its handler reads. Each table case gets a fresh ScriptRunner, takes
// one Step and must leave the script unhalted. The halt statement and repeated steps at the end of
// the data have tests of their own.
struct DispatchCase {
  const char* text;
  int cursor;  // after one ExecuteStatement
};

void PrintTo(const DispatchCase& c, std::ostream* os) { *os << testing::Printable(c.text); }

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, LeavesTheCursor) {
  ScriptRunner run;
  run.UseText(GetParam().text);
  run.Step();
  EXPECT_EQ(run.cursor(), GetParam().cursor);
  EXPECT_EQ(run.wa().interp.halted, 0);
}

// The offsets show what a statement leaves unread. "=@1,2,3" stops at 5, with ",3" left for the
// next statement. The true block "{=@1,0 " stops at 6, right behind its condition, while the false
// "{=@1,1 " skips on to the end of the data at 7.
INSTANTIATE_TEST_SUITE_P(
    Statements, Dispatch,
    ::testing::Values(DispatchCase{"", 0}, DispatchCase{"  ", 2}, DispatchCase{"5=@1,1", 1},
                      DispatchCase{".", 1}, DispatchCase{",", 1}, DispatchCase{"#5.", 2},
                      DispatchCase{"#12 ", 3}, DispatchCase{"cx1", 2}, DispatchCase{"c\n x1", 4},
                      DispatchCase{"c", 1}, DispatchCase{"ou", 2}, DispatchCase{"g o x", 5},
                      DispatchCase{"line2 ", 5}, DispatchCase{"LINE4", 5}, DispatchCase{"lx3", 3},
                      DispatchCase{"re1", 3}, DispatchCase{"r e", 3}, DispatchCase{"rx", 2},
                      DispatchCase{"mx", 2}, DispatchCase{"px", 2}, DispatchCase{"=@1,2,3", 5},
                      DispatchCase{"=", 1}, DispatchCase{"e", 1}, DispatchCase{"exx1,2 3", 6},
                      DispatchCase{"pmxx1,2,3,4,5", 11}, DispatchCase{"pmxx1,2,3 4", 9},
                      DispatchCase{"t", 1}, DispatchCase{"t5", 2}, DispatchCase{"tc ", 2},
                      DispatchCase{"tc", 2}, DispatchCase{"count3x", 6}, DispatchCase{"cxunt3", 2},
                      DispatchCase{"[", 1}, DispatchCase{"[5.", 2}, DispatchCase{"{", 1},
                      DispatchCase{"{=@1,0 ", 6}, DispatchCase{"{=@1,1 ", 7}, DispatchCase{"}e", 2},
                      DispatchCase{"}", 1}, DispatchCase{"j", 1}, DispatchCase{"j9 ", 2},
                      DispatchCase{"call", 4}, DispatchCase{"callx", 5}));

TEST(Dispatch, HaltLeavesTheCursorBehindTheBackslash) {
  ScriptRunner run;
  // The script is two backslashes; a cursor of 1 shows that the second is not read.
  run.UseText("\\\\");
  run.Step();
  EXPECT_EQ(run.cursor(), 1);
  EXPECT_EQ(run.wa().interp.halted, 1);
}

TEST(Dispatch, EndOfDataDoesNothingOnEveryCall) {
  ScriptRunner run;
  run.UseText("=@1,1");
  // The first step runs the assignment and reaches offset 5; the other two must change nothing.
  for (int i = 0; i < 3; ++i) run.Step();
  EXPECT_EQ(run.cursor(), 5);
  EXPECT_EQ(run.var(1), 1);
}

}  // namespace
}  // namespace tolp
