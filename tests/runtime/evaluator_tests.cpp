// Value terms read directly: their values and where they leave the cursor, the key test, the
// option query and the elapsed time.
#include <gtest/gtest.h>

#include <string>

#include "engine/kernel/keyboard.h"
#include "engine/runtime/evaluator.h"
#include "engine/runtime/options.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

// Checks that reading one value term from script text gives both the right number and the right
// place to go on from. The table cases set fresh text and two variables, call EvalValue once and
// compare value and cursor. The fixtures and tests behind them add the state that key, option,
// random and elapsed terms read from the work area. UseText starts a new text, while a further
// EvalValue goes on from where the last one stopped, so tests that read several terms from one
// text depend on their order.
struct TermCase {
  const char* text;
  int value;
  int cursor;  // offset after the term
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << testing::Printable(c.text); }

class Term : public ::testing::TestWithParam<TermCase> {};

// Variable 3 holds 10 and variable 10 holds 7, so that one reference and two give different
// results: "@3" is 10, "@@3" goes on to variable 10 and is 7, and "@3*2+1" is 10 * 2 + 1 = 21.
TEST_P(Term, ValueAndCursor) {
  ScriptRunner run;
  run.UseText(GetParam().text);
  run.wa().interp.variables[3] = 10;
  run.wa().interp.variables[10] = 7;
  EXPECT_EQ(EvalValue(run.wa()), GetParam().value);
  EXPECT_EQ(run.cursor(), GetParam().cursor);
}

// "-." gives -3 because the character before a dot counts as a digit whatever it is: '-' (45) less
// '0' (48). A literal out of range saturates, yet its digits are all consumed, as the cursor of 5
// behind "40000" shows.
INSTANTIATE_TEST_SUITE_P(
    Evaluator, Term,
    ::testing::Values(
        TermCase{"", 0, 0}, TermCase{"   ", 0, 3}, TermCase{"; comment", 0, 9},
        TermCase{"42,", 42, 2}, TermCase{" \n 42", 42, 5}, TermCase{"5.", 5, 1},
        TermCase{"-.", -3, 1}, TermCase{"-x", 0, 0},  // a lone "-" stays for the statement
        TermCase{"-", 0, 0}, TermCase{"40000", 32767, 5}, TermCase{"-4294967296999", -32768, 14},
        TermCase{"x", 0, 1}, TermCase{"@3", 10, 2}, TermCase{"@@3", 7, 3}, TermCase{"@ 3", 10, 3},
        TermCase{"@3*2+1,", 21, 6}, TermCase{"@3+5", 15, 4},
        TermCase{"@3 *2", 10, 2},  // no white space before "*"
        TermCase{"@3*", 0, 3},     // the multiplier at the end of the data is 0
        TermCase{"@", 0, 1}, TermCase{"p", 0, 1}, TermCase{"P9", 0, 1}, TermCase{"r", 0, 1},
        TermCase{"k", 0, 1}, TermCase{"kx", 0, 2}, TermCase{"kSX", 0, 2}, TermCase{"kF", 0, 2},
        TermCase{"kFx", 0, 3}, TermCase{"kF1Q", 0, 3}, TermCase{"o", 0, 1}, TermCase{"o2", 0, 2},
        TermCase{"o2;\n", 0, 4}, TermCase{"ox1", 0, 2}));

// One runner serves the whole test, so keys held down and characters typed carry over from one
// Eval to the next; only the text is replaced.
class KeyTest : public ::testing::Test {
 protected:
  int Eval(const std::string& text) {
    run_.UseText(text);
    return EvalValue(run_.wa());
  }
  void Down(int vk) { run_.wa().keys.input.SetKeyDown(vk, true); }
  ScriptRunner run_;
};

// The first designator is worth 1 and each later one twice the one before, whether its key is down
// or not. With Space down, "kSRS" is 1 + 0 + 4 = 5. "F0" stands for F10, so "kF0F3F4T" is 1 + 2 =
// 3.
TEST_F(KeyTest, DesignatorBitsDoubleAlsoForKeysThatAreUp) {
  run_.wa().keys.window_active = 1;
  Down(kernel::kVkSpace);
  EXPECT_EQ(Eval("kSRS"), 5);
  EXPECT_EQ(run_.cursor(), 4);
  Down(kernel::kVkF10);
  Down(kernel::kVkF1 + 2);  // F3
  EXPECT_EQ(Eval("kF0F3F4T"), 3);
  EXPECT_EQ(run_.cursor(), 8);
}

// The typed "a" outlives the key test made while the window was inactive: once it is active, the
// same text gives 1 + 2 + 4 = 7, where "A" answers to any typed key and "a" to that one.
TEST_F(KeyTest, InactiveWindowReadsEveryKeyAsUp) {
  Down(kernel::kVkSpace);
  run_.wa().keys.input.TypeCharacter('a');
  EXPECT_EQ(Eval("kSAa"), 0);
  run_.wa().keys.window_active = 1;
  EXPECT_EQ(Eval("kSAa"), 7);
}

TEST_F(KeyTest, TypedKeysAreTakenAndClearedByEveryKeyTest) {
  run_.wa().keys.window_active = 1;
  run_.wa().keys.input.TypeCharacter('q');
  run_.wa().keys.input.TypeCharacter('5');
  EXPECT_EQ(Eval("kq5z"), 3);
  EXPECT_EQ(Eval("kq5A"), 0);  // cleared, and "A" sees nothing either
  run_.wa().keys.input.TypeCharacter('z');
  EXPECT_EQ(Eval("kA"), 1);
}

// An "F" with no digit behind it makes the whole term 0, even though "q" was typed, and ends it
// before the typed keys are cleared.
TEST_F(KeyTest, FWithoutADigitKeepsTypedKeys) {
  run_.wa().keys.window_active = 1;
  run_.wa().keys.input.TypeCharacter('q');
  EXPECT_EQ(Eval("kqFx"), 0);
  EXPECT_EQ(run_.cursor(), 4);
  EXPECT_EQ(run_.wa().keys.typed_keys['q'], 1);
  run_.wa().keys.window_active = 0;
  EXPECT_EQ(Eval("kq"), 0);  // inactive: what was left reads as up too
}

// Fifteen "R" in front give "S" the weight 2^15 = 32768, one more than a value can hold. Seventy
// of them show that the weight does not wrap round to 0 on the way.
TEST_F(KeyTest, ManyDesignatorsSaturate) {
  run_.wa().keys.window_active = 1;
  Down(kernel::kVkSpace);
  EXPECT_EQ(Eval("kS"), 1);
  EXPECT_EQ(Eval(std::string("k") + std::string(15, 'R') + "S"), 32767);  // bit 15
  EXPECT_EQ(Eval(std::string("k") + std::string(70, 'R') + "S"), 32767);  // far past bit 31
}

class OptionQuery : public ::testing::Test {
 protected:
  // The program name goes in before the pointers are taken, since inserting moves the strings.
  // Both vectors are members, so the argument text stays alive for the queries that follow.
  void Parse(std::vector<std::string> args) {
    args_ = std::move(args);
    args_.insert(args_.begin(), "tolp2");
    argv_.clear();
    for (auto& a : args_) argv_.push_back(a.data());
    ParseCommandLine(static_cast<int>(argv_.size()), argv_.data(), options());
  }
  // The table the run reads its options from: the playback's own.
  OptionTable& options() { return *run_.wa().platform.options; }
  int Eval(const char* text) {
    run_.UseText(text);
    return EvalValue(run_.wa());
  }
  ScriptRunner run_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

TEST_F(OptionQuery, NumericValueAndPresence) {
  Parse({"-x12"});
  EXPECT_EQ(Eval("o2x"), 12);
  EXPECT_EQ(Eval("o2X"), 12);
  EXPECT_EQ(Eval("ox"), 1);
  EXPECT_EQ(Eval("ox1"), 1);
  EXPECT_EQ(run_.cursor(), 2);  // the "1" is no letter and stays unread
  EXPECT_EQ(Eval("o2 ;c\n x"), 12);
  EXPECT_EQ(Eval("oy"), 0);
}

// The letter behind the option's name is compared with the start of its value, without regard to
// case: "f" matches "fast", but "s" does not, although it occurs further on.
TEST_F(OptionQuery, PrefixTest) {
  Parse({"/Xfast"});
  EXPECT_EQ(Eval("oxf"), 1);
  EXPECT_EQ(Eval("oxF"), 1);
  EXPECT_EQ(Eval("oXs"), 0);
  EXPECT_EQ(run_.cursor(), 3);
  EXPECT_EQ(Eval("o2x"), 0);
}

TEST_F(OptionQuery, OptionWithoutValue) {
  Parse({"-x"});
  EXPECT_EQ(Eval("ox"), 1);
  EXPECT_EQ(Eval("o2x"), 0);
  EXPECT_EQ(Eval("oxf"), 0);
}

TEST_F(OptionQuery, NumericTextReadsLikeAtoiAndSaturates) {
  Parse({"-a  -7xyz", "-b99999999999999", "-cabc", "-d+40000"});
  EXPECT_EQ(Eval("o2a"), -7);
  EXPECT_EQ(Eval("o2b"), 32767);
  EXPECT_EQ(Eval("o2c"), 0);
  EXPECT_EQ(Eval("o2d"), 32767);
}

// Entries are indexed by the character behind the dash, so a lone "-" is filed under its
// terminating zero. Both options are in the table, but a query accepts letters only.
TEST_F(OptionQuery, NonLetterOptionsCannotBeQueried) {
  Parse({"-", "-1x"});
  EXPECT_EQ(options().entries[0], 1);
  EXPECT_NE(options().entries['1'], 0);
  EXPECT_EQ(Eval("o1"), 0);
  EXPECT_EQ(Eval("o2."), 0);
}

// Each draw moves the seed on, so the third value depends on the two before it. Setting the seed
// back repeats the sequence from its first value, 11.
TEST(RandomTerm, SequenceIsFixedAndContinues) {
  ScriptRunner run;
  run.wa().interp.random_seed = kInitialRandomSeed;
  run.UseText("r100 r100 r100");
  const int a = EvalValue(run.wa());
  const int b = EvalValue(run.wa());
  const int c = EvalValue(run.wa());
  EXPECT_EQ(a, 11);
  EXPECT_EQ(c, 21);
  run.wa().interp.random_seed = kInitialRandomSeed;
  run.UseText("r100 r100");
  EXPECT_EQ(EvalValue(run.wa()), a);
  EXPECT_EQ(EvalValue(run.wa()), b);
  run.wa().interp.random_seed = kInitialRandomSeed;
  run.UseText("r32767");
  const int big = EvalValue(run.wa());
  EXPECT_GE(big, 0);
  EXPECT_LT(big, 32767);
}

// The run clock counts hundredths of a second and the result is truncated: 299 readings give 2.
// The next 10 ms make it 300 readings, which at a scale of 60 is 3 * 60 = 180.
TEST(ElapsedTerm, CountsTimeUnitsSinceTheReset) {
  ScriptRunner run;
  run.UseText("t t t");
  run.wa().interp.timer_start = ReadRunClock(run.wa());
  EXPECT_EQ(EvalValue(run.wa()), 0);
  run.clock().Advance(2'990'000);
  EXPECT_EQ(EvalValue(run.wa()), 2);
  run.wa().file.time_scale = 60.0f;
  run.clock().Advance(10'000);
  EXPECT_EQ(EvalValue(run.wa()), 180);
}

// The timer is set 100 readings back, which is one second, so each result is the scale itself
// brought into the range of a value; NaN becomes 0.
TEST(ElapsedTerm, ScalesThatAreNoPositiveNumberGiveDefinedValues) {
  ScriptRunner run;
  const float scales[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -1.0f, 0.0f};
  const int expected[] = {0, 32767, -32768, -1, 0};
  for (std::size_t i = 0; i < std::size(scales); ++i) {
    run.UseText("t");
    run.wa().file.time_scale = scales[i];
    run.wa().interp.timer_start = ReadRunClock(run.wa()) - 100;
    EXPECT_EQ(EvalValue(run.wa()), expected[i]) << scales[i];
  }
}

// The difference is unsigned, so a start one reading ahead counts as some 42.9 million seconds and
// saturates instead of giving a small negative time.
TEST(ElapsedTerm, TimerStartAfterTheReadingWraps) {
  ScriptRunner run;
  run.UseText("t");
  run.wa().interp.timer_start = ReadRunClock(run.wa()) + 1;  // elapsed is 2^32 - 1
  EXPECT_EQ(EvalValue(run.wa()), 32767);
}

}  // namespace
}  // namespace tolp
