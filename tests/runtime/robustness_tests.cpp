// Scripts of random statement characters: whatever the text, every statement stays inside the
// file, the stacks stay in their bounds and every variable in its range.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/runtime/evaluator.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

TEST(Robustness, RandomScriptsStayInBounds) {
  static const char kAlphabet[] =
      "=+-*/%&^|[]{}#\\@jcalreotnswkpdmgbuvxAEKLSTFR0123456789012345,,,,....;:\n  \t_!<>";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<int> length(1, 400);
  for (int round = 0; round < 400; ++round) {
    std::string script;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) script.push_back(kAlphabet[pick(rng)]);
    ScriptRunner run;
    ASSERT_TRUE(run.LoadScript(script, "1000"));
    // Waits end once a minute of clock time has passed.
    run.Run(3000, run.now_us() + 60'000'000);
    run.RequestStop();
    const WorkArea& wa = run.wa();
    ASSERT_LE(wa.interp.script_cursor, wa.file.script_length) << script;
    ASSERT_GE(wa.interp.loop_depth, 0);
    ASSERT_LE(wa.interp.loop_depth, kLoopStackSize);
    ASSERT_GE(wa.interp.call_depth, 0);
    ASSERT_LE(wa.interp.call_depth, kCallStackSize);
    for (std::int32_t v : wa.interp.variables) {
      ASSERT_GE(v, -32768) << script;
      ASSERT_LE(v, 32767) << script;
    }
  }
}

}  // namespace
}  // namespace tolp
