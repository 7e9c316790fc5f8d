// The script language end to end: a script in, the variables and stacks out, on the virtual
// clock. Variables, arithmetic, values, loops, blocks, jumps, calls and the halt statement.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/evaluator.h"
#include "engine/runtime/interpreter.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

// Runs whole scripts and judges them by what they leave behind: the variables, and the depth of
// the loop and call stacks. Each table row is loaded into a fresh runner, stepped until the halt
// and compared with its expected values, so a row cannot affect another. The three tables share
// one test body and differ only in the part of the language they cover. Two plain tests at the end
// handle a script built at run time and one that has no halt statement.
struct LanguageCase {
  const char* name;
  const char* script;
  std::vector<std::pair<int, int>> variables;  // variable number, expected value
  // Frames still open at the halt. A jump out of a loop does not remove its frame, so a row that
  // leaves a loop that way must expect 1 here.
  int loop_depth = 0;
  // Return positions still on the stack at the halt, which is above 0 when a script halts inside a
  // called part.
  int call_depth = 0;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << testing::Printable(c.script); }

class Language : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Language, RunsToTheHalt) {
  const LanguageCase& c = GetParam();
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript(c.script));
  // The limit turns a loop that fails to end into a failed check of the halt instead of a test
  // that hangs. It must stay above the longest row, CallStackFull, which enters its body 1025
  // times.
  run.Run(100'000);
  EXPECT_TRUE(run.halted());
  for (const auto& [n, value] : c.variables) EXPECT_EQ(run.var(n), value) << "variable " << n;
  EXPECT_EQ(run.wa().interp.loop_depth, c.loop_depth);
  EXPECT_EQ(run.wa().interp.call_depth, c.call_depth);
}

// A target index is clamped while an index inside a term wraps: "=@300" writes variable 255, but
// "@300" reads variable 300 - 256 = 44. The character behind the operator is passed over unseen,
// so "=3,10" loses its 3 and writes variable 0 instead. In EValuesHaveTheirEffects the two values
// draw a random number each, which leaves the third of the fixed sequence, 21, for variable 1.
const LanguageCase kArithmetic[] = {
    {"AssignSaturatesHigh", "=@3,40000 \\", {{3, 32767}}},
    {"AssignSaturatesLow", "=@3,-40000 \\", {{3, -32768}}},
    {"IndexAbove255SelectsVariable255", "=@300,5 \\", {{255, 5}, {44, 0}}},
    {"NegativeIndexSelectsVariable0", "=@-4,5 \\", {{0, 5}}},
    {"TermIndexUsesLowEightBits", "=@300,5 =@44,9 =@1,@300 \\", {{1, 9}}},
    {"AddSaturates", "=@1,30000 +@1,10000 \\", {{1, 32767}}},
    {"MultiplySaturates", "=@1,30000 *@1,2 \\", {{1, 32767}}},
    {"SubtractSaturates", "=@1,-30000 -@1,10000 \\", {{1, -32768}}},
    {"DivideMinByMinusOne", "=@1,-32768 /@1,-1 \\", {{1, 32767}}},
    {"DivideTruncatesTowardZero", "=@1,-7 /@1,2 \\", {{1, -3}}},
    {"RemainderFollowsTheVariable", "=@1,-7 %@1,2 =@2,7 %@2,-2 \\", {{1, -1}, {2, 1}}},
    {"DivideByZeroLeavesTheVariable", "=@1,5 /@1,0 =@2,6 %@2,0 \\", {{1, 5}, {2, 6}}},
    {"BitwiseAnd", "=@1,-1 &@1,255 \\", {{1, 255}}},
    {"BitwiseXor", "=@1,-1 ^@1,255 \\", {{1, -256}}},
    {"BitwiseOr", "|@1,-1 \\", {{1, -1}}},
    {"SpaceIsThePassedOverCharacter", "= 3,10 \\", {{3, 10}}},
    {"DigitIsPassedOverToo", "=@0,7 =@3,0 =3,10 \\", {{0, 0}, {3, 0}}},
    {"EReadsTwoValues", "exx1,2 =@1,1 \\", {{1, 1}}},
    {"EValuesHaveTheirEffects", "exxr5,r5 =@1,r100 \\", {{1, 21}}},
    {"PmReadsThreeOrFourValues", "pmxx1,2,3 =@1,1 pmxx1,2,3,4 =@2,1 \\", {{1, 1}, {2, 1}}},
};
// The row's name becomes the end of the test's name, as in
// Arithmetic/Language.RunsToTheHalt/AddSaturates, so names must be unique within a table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arithmetic, Language, ::testing::ValuesIn(kArithmetic),
                         [](const auto& info) { return std::string(info.param.name); });

// A scaled reference is worked out in 32 bits and saturates only after the offset is added: 200 *
// 200 - 20000 = 20000, though 40000 alone would not fit. 32767 * 131072 is 2^32 - 131072, which
// wraps to -131072 and then saturates to -32768.
const LanguageCase kValues[] = {
    {"LiteralSaturatesBeforeTheLimit",
     "=@1,99999999999999 =@2,-99999999999999 \\",
     {{1, 32767}, {2, -32768}}},
    {"DigitAndDotIsThatDigit", "=@1,7.5 \\", {{1, 7}}},
    {"MinusAndDotIsMinusThree", "=@1,-. \\", {{1, -3}}},
    {"PlusSignLiteral", "=@1,@2++5 \\", {{1, 5}}},
    {"ReferenceWraps", "=@1,9 =@255,4 =@2,@257 =@3,@-1 \\", {{2, 9}, {3, 4}}},
    {"DoubleReference", "=@3,10 =@10,7 =@1,@@3 \\", {{1, 7}}},
    {"ScaledReferenceSaturates", "=@2,200 =@1,@2*200 \\", {{1, 32767}}},
    {"OffsetBringsTheSumBack", "=@2,200 =@1,@2*200+-20000 \\", {{1, 20000}}},
    {"ScaledReferenceWrapsIn32Bits", "=@2,32767 =@1,@2*131072 \\", {{1, -32768}}},
    {"MultiplierWithoutDigitsIsZero", "=@2,9 =@1,@2*x \\", {{1, 0}}},
    {"RandomOneIsZero", "=@1,r1 =@2,r0 =@3,r-5 \\", {{1, 0}, {2, 0}, {3, 0}}},
    {"RandomFirstValueIsFixed", "=@1,r100 \\", {{1, 11}}},
    {"UnknownTermIsZero", "=@1,5 =@1,x \\", {{1, 0}}},
    {"UpperCaseSelectors", "=@1,R100 =@2,P \\", {{1, 11}, {2, 0}}},
};
INSTANTIATE_TEST_SUITE_P(Values, Language, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

// The condition behind "]" repeats the loop while it holds: "]=@1,0" ends it once variable 1 is no
// longer 0. On a counted loop it drops the frame, and "=@1,0" then runs as an assignment. "#x."
// defines label 72, which is 'x' (120) less '0' (48). A jump takes a comma before its target, but
// a call reads that comma as a term worth 0 and goes to label 0. CallStackFull adds 1 on the first
// entry and on each of 1024 calls; the next call is ignored, so the script reaches its halt with
// 1025.
const LanguageCase kControlFlow[] = {
    {"CountedLoopThree", "[3 +@1,1 ] \\", {{1, 3}}},
    {"CountedLoopOne", "[1 +@1,1 ] \\", {{1, 1}}},
    {"CountedLoopTwelve", "[12 +@1,1 ] \\", {{1, 12}}},
    {"CountedLoopOneDigitDot", "[3. +@1,1 ] \\", {{1, 3}}},
    {"CountedLoopZeroRunsOnce", "[0 +@1,1 ] =@2,1 \\", {{1, 1}, {2, 1}}},
    {"NestedLoops", "[3 [4 +@1,1 ] ] \\", {{1, 12}}},
    {"FalseWhileSkips", "=@1,7 [<@1,5 +@2,1 ] \\", {{2, 0}}},
    {"WhileTestsBeforeEveryPass", "[<@1,5 +@1,1 ] \\", {{1, 5}}},
    {"WhileLessOrEqual", "[<=@1,5 +@1,1 ] \\", {{1, 6}}},
    {"FalseWhileSkipsNestedBrackets", "=@1,9 [<@1,5 [2 +@2,1 ] ] =@3,1 \\", {{2, 0}, {3, 1}}},
    {"RepeatUntilRunsOnce", "[ +@2,1 =@1,1 ]=@1,0 \\", {{2, 1}}},
    {"RepeatUntilRepeats", "[ +@2,1 {=@2,3 =@1,1 } ]=@1,0 \\", {{2, 3}}},
    {"SpaceAfterBracketIsARepeatLoop", "[ 3 +@1,1 j=@1,4,9 ] #9 \\", {{1, 4}}, 1},
    {"UntilOnCountedLoopEndsEarly", "[2 +@1,1 ]=@1,0 \\", {{1, 0}}},
    {"CloseWithoutLoopDoesNothing", "] =@1,1 \\", {{1, 1}}},
    {"BlockRunsWhenTrue", "=@1,1 {=@1,1 =@2,1 }else{ =@3,1 } \\", {{2, 1}, {3, 0}}},
    {"ElseRunsWhenFalse", "{=@1,1 =@2,1 }else{ =@3,1 } \\", {{2, 0}, {3, 1}}},
    {"ElseTailIgnoresCase", "{=@1,1 =@2,1 }eLSE{ =@3,1 } \\", {{3, 1}}},
    {"UpperCaseElseIsNoElse", "{=@1,1 =@2,1 }ELSE{ =@3,1 } \\", {{2, 0}, {3, 0}}},
    {"SpacedElseIsNoElse", "{=@1,1 =@2,1 } else{ =@3,1 } \\", {{2, 0}, {3, 0}}},
    {"BlockWithoutOperatorSkips", "{x =@2,1 } =@3,1 \\", {{2, 0}, {3, 1}}},
    {"BlockOperatorAfterSpace", "=@1,1 { =@1,1 =@2,1 } \\", {{2, 1}}},
    {"NestedBlocksAreSkippedWhole",
     "{=@1,1 {=@1,0 =@2,1 } =@3,1 } =@4,1 \\",
     {{2, 0}, {3, 0}, {4, 1}}},
    {"Jump", "j5 =@1,1 #5 \\", {{1, 0}}},
    {"ConditionalJumpWithComma", "=@1,2 j=@1,2,5 =@3,1 #5 \\", {{3, 0}}},
    {"ConditionalJumpWithSpace", "=@1,2 j=@1,2 5 =@3,1 #5 \\", {{3, 0}}},
    {"ConditionalJumpNotTaken", "j=@1,2,5 =@3,1 #5 \\", {{3, 1}}},
    {"JumpTargetClampsTo255", "j300 =@1,1 #255 \\", {{1, 0}}},
    {"JumpToUndefinedLabelEndsEarly", "j7 =@1,1 \\", {{1, 1}}},
    {"LaterLabelWins", "j1 #1 =@1,1 \\ #1 =@1,2 \\", {{1, 2}}},
    {"LabelFromNonDigit", "j72 \\ #x. =@1,1 \\", {{1, 1}}},
    {"LabelInCommentDefinesNothing", "j4 =@1,1 \\ ;#4\n =@2,1 \\", {{1, 1}, {2, 0}}},
    {"CallAndReturn", "=@1,2 call=@1,2 5 =@3,1 \\ #5 =@4,1 re ", {{3, 1}, {4, 1}}},
    {"CallWithCommaCallsLabel0", "=@1,2 call=@1,2,5 =@3,1 \\ #0 =@4,1 re ", {{3, 1}, {4, 1}}},
    {"FalseCallReadsTheTarget", "call=@1,2 5 =@3,1 \\ #5 =@4,1 re ", {{3, 1}, {4, 0}}},
    {"NestedCallsReturnInReverse", "call1 \\ #1 =@1,1 call2 *@1,10 re #2 +@1,2 re ", {{1, 30}}},
    {"ReturnWithoutCall", "re =@1,1 \\", {{1, 1}}},
    {"CallStackFull", "#0 +@1,1 {<@1,2000 call0 } \\", {{1, 1025}}, 0, 1024},
    {"CallToUndefinedLabelPushesNothing", "call9 =@1,1 \\", {{1, 1}}},
    {"HaltStopsEverything", "=@1,1 \\ =@1,2", {{1, 1}}},
    {"UpperCaseCall", "C ALL5 \\ #5 =@1,1 re", {{1, 1}}},
    {"UnknownSecondSelectorEndsEarly",
     "cx=@1,1 ou=@2,1 gox=@3,1 line3=@4,1 \\",
     {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
    {"DotBehindLabelIsIgnored", "#5. =@1,1 \\", {{1, 1}}},
};
INSTANTIATE_TEST_SUITE_P(ControlFlow, Language, ::testing::ValuesIn(kControlFlow),
                         [](const auto& info) { return std::string(info.param.name); });

// The 128 brackets fill the loop stack, so "[2" gets no frame and its body runs once, straight
// through. The script has no "]", so the final depth counts exactly the loops that were opened.
TEST(Language, LoopOpenedWithAFullStackIsNotOpened) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript(std::string(128, '[') + "[2 +@1,1 j1 #1 \\"));
  run.Run();
  EXPECT_TRUE(run.halted());
  EXPECT_EQ(run.var(1), 1);
  EXPECT_EQ(run.wa().interp.loop_depth, 128);
}

// Reaching the end of the text and halting are separate outcomes: the first sets ran_off_us, while
// halt_us stays negative.
TEST(Language, RunningOffTheEndNeverHalts) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("=@1,1"));
  EXPECT_EQ(run.Run(2000), 1u);  // the playback steps no further once the script has ended
  EXPECT_GE(run.playback().ran_off_us(), 0);
  EXPECT_LT(run.playback().halt_us(), 0);
  // Stepped on regardless, the interpreter does nothing and never halts.
  for (int i = 0; i < 2000; ++i) EXPECT_NE(InterpreterStep(run.wa()).kind, StepResult::kHalted);
  EXPECT_FALSE(run.halted());
  EXPECT_EQ(run.var(1), 1);
  // The cursor rests at the length of the script and does not move past it, however often the
  // interpreter is stepped.
  EXPECT_EQ(run.wa().interp.script_cursor, run.wa().file.script_length);
}

}  // namespace
}  // namespace tolp
