// The interpreter loop and run control: pacing, the halted idle, starting and stopping the
// interpreter thread, a thread that does not end, and many loads in a row.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "engine/kernel/beep.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/statements.h"
#include "tests/support/current_dir.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/support/test_platform.h"

namespace tolp {
namespace {

using testing::PresentationBuilder;
using testing::ScriptRunner;

TEST(InterpreterStep, PausesTenMillisecondsAfterEvery513Statements) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("[ +@1,1 ]"));  // a loop without end, of statements that never wait
  const std::int64_t start = run.clock().NowMicros();
  run.Run(512);
  EXPECT_EQ(run.clock().NowMicros(), start);
  EXPECT_EQ(run.playback().NextChangeUs(), run.now_us());  // no pause: the next step is due
  run.Run(1);                                              // the 513th statement: its pause begins
  EXPECT_EQ(run.clock().NowMicros(), start);
  EXPECT_EQ(run.playback().NextChangeUs(), run.now_us() + 10'000);
  run.Run(513 * 3);  // that pause and the next two are waited out; the fourth begins
  EXPECT_EQ(run.clock().NowMicros(), start + 30'000);
  EXPECT_EQ(run.playback().NextChangeUs(), run.now_us() + 10'000);
  EXPECT_EQ(run.wa().display.blit_request.load(), 0u);  // nothing changed, nothing handed over
}

TEST(InterpreterStep, HaltedScriptOnlyIdles) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("\\ =@1,1"));
  EXPECT_EQ(run.Run(), 1u);
  const ScriptPos cursor = run.wa().interp.script_cursor;
  const std::int64_t start = run.clock().NowMicros();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kHalted);
  EXPECT_EQ(run.clock().NowMicros(), start);
  EXPECT_EQ(run.wa().interp.script_cursor, cursor);
  EXPECT_EQ(run.var(1), 0);
}

// True when the step asks for the yield that follows a hand-over.
bool HandedOver(const StepResult& step) {
  return step.kind == StepResult::kWait && step.wait.kind == WaitKind::kSleep &&
         step.wait.sleep_for == SleepFor::kHandOver && step.wait.sleep_ms == 0;
}

TEST(InterpreterStep, HandsOverAChangedPaletteOrPicture) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("=@1,1 pal_3,15,0,0 cls =@1,2"));
  kernel::Event& event = run.wa().display.draw_event;

  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);  // a variable: nothing to hand over
  EXPECT_FALSE(event.Wait(0));

  EXPECT_TRUE(HandedOver(InterpreterStep(run.wa())));  // the palette changed
  EXPECT_EQ(run.wa().display.blit_request.load(), 1u);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(run.wa().graphics.display.display_palette[3][2], 255);  // red of colour 3
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);      // the yield is over

  event.Reset();
  run.wa().display.blit_request = 0;
  EXPECT_TRUE(HandedOver(InterpreterStep(run.wa())));  // the page was cleared: dirty
  EXPECT_EQ(run.wa().graphics.pages.dirty, 0);
  EXPECT_EQ(run.wa().display.blit_request.load(), 1u);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);

  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);
  EXPECT_EQ(run.var(1), 2);
}

// A statement that waits leaves its wait behind; each look at it again either reports it or,
// once it is over, goes on with the rest of the statement.
TEST(InterpreterStep, AWaitIsAStateTheStepResumes) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("tc t2c1 =@1,7 \\"));
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);  // tc
  const StepResult wait = InterpreterStep(run.wa());            // t2: two seconds
  ASSERT_EQ(wait.kind, StepResult::kWait);
  EXPECT_EQ(wait.wait.kind, WaitKind::kTimer);
  EXPECT_EQ(wait.wait.goal, 200u);
  // Without the clock moving, the wait stays as it is.
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kWait);
  run.clock().Advance(2'000'000);
  // Over: the "c" resets the timer and the chained count waits one second from here.
  const StepResult chained = InterpreterStep(run.wa());
  ASSERT_EQ(chained.kind, StepResult::kWait);
  EXPECT_EQ(chained.wait.goal, 100u);
  EXPECT_EQ(run.var(1), 0);
  run.clock().Advance(999'999);
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kWait);
  run.clock().Advance(1);
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);  // the statement ended
  EXPECT_EQ(InterpreterStep(run.wa()).kind, StepResult::kRan);  // =@1,7
  EXPECT_EQ(run.var(1), 7);
}

// The threaded run sleeps until the first clock reading at which the wait can end, worked out
// from the time scale; it must be the reading at which the poll would have seen it end.
TEST(TimerDeadline, IsTheFirstReadingThatReachesTheGoal) {
  struct Case {
    const char* name;
    float scale;
    std::uint32_t goal;
  };
  const Case cases[] = {{"Seconds", 1, 300}, {"Fiftieths", 50, 200},  {"Sixtieths", 60, 100},
                        {"Thirds", 3, 700},  {"Large", 1000, 5},      {"Fraction", 0.7f, 100},
                        {"ZeroGoal", 30, 0}, {"OddScale", 7.3f, 1234}};
  for (const Case& c : cases) {
    ScriptRunner run;
    run.wa().file.time_scale = c.scale;
    run.clock().Advance(123'456);
    run.wa().interp.timer_start = ReadRunClock(run.wa());
    run.clock().Advance(30'000);  // some time has passed since the reset
    const std::int64_t deadline = TimerDeadlineMicros(run.wa(), c.goal);
    ASSERT_GE(deadline, run.clock().NowMicros()) << c.name;
    // A poll every millisecond from now: the first one that sees the wait over.
    std::int64_t polled = run.clock().NowMicros();
    while (!TimerReached(run.wa(), c.goal)) {
      run.clock().Advance(1000);
      polled = run.clock().NowMicros();
    }
    EXPECT_LE(deadline, polled) << c.name;
    EXPECT_GT(deadline, polled - 1000) << c.name;
    if (deadline < polled) {
      EXPECT_EQ(deadline / 10000, polled / 10000) << c.name;  // the same reading
    }
  }
}

// A run of a presentation file on disk, stepped by its playback.
class RunControl : public ::testing::Test {
 protected:
  void Write(const char* script, const char* scale = "1.0") {
    ASSERT_TRUE(
        testing::WriteFile(path_, PresentationBuilder().TimeScale(scale).Script(script).Build()));
  }
  WorkArea& wa() { return TestWorkArea(playback_); }

  testing::TempDir dir_;
  std::string path_ = dir_.File("show.tlp");
  Playback playback_{Playback::Settings{}};
};

TEST_F(RunControl, LoadRunsTheScriptAndStopReleasesEverything) {
  Write("=@1,5 pal_1,1,1,1 \\");
  ASSERT_EQ(playback_.Load(path_), 1);
  EXPECT_EQ(wa().run.running.load(), 1u);
  playback_.AdvanceTo(1'000'000);
  ASSERT_TRUE(playback_.halted());
  playback_.Stop();
  EXPECT_EQ(wa().run.running.load(), 0u);
  EXPECT_EQ(wa().interp.variables[1], 5);  // variables stay as they are
  EXPECT_EQ(wa().file.script_text, nullptr);
  EXPECT_EQ(wa().file.script_length, 0u);
  EXPECT_EQ(wa().graphics.pages.work_plane[0], nullptr);
  EXPECT_EQ(wa().graphics.pages.view_plane[1], nullptr);
  playback_.Stop();  // a second stop finds nothing to do
}

TEST_F(RunControl, AStopRequestEndsAnAdvanceThroughAWaitThatWouldNeverEnd) {
  Write("tc\nt30000 =@1,1 \\", "nan");
  ASSERT_EQ(playback_.Load(path_), 1);
  playback_.AdvanceTo(100'000'000);
  EXPECT_EQ(wa().interp.variables[1], 0);
  playback_.RequestStop();
  EXPECT_EQ(playback_.AdvanceTo(200'000'000), 0u);
  playback_.Stop();
  EXPECT_EQ(wa().interp.variables[1], 0);
  EXPECT_FALSE(playback_.running());
}

TEST_F(RunControl, ReRunStopsAndReadsTheFileAgain) {
  Write("=@1,1 [ ]");  // never halts
  ASSERT_EQ(playback_.Load(path_), 1);
  playback_.AdvanceTo(100'000);
  EXPECT_EQ(wa().interp.variables[1], 1);
  Write("=@2,2 pal_1,1,1,1 \\");
  ASSERT_EQ(playback_.Rerun(), 1);
  playback_.AdvanceTo(1'000'000);
  EXPECT_TRUE(playback_.halted());
  EXPECT_EQ(wa().interp.variables[1], 0);
  EXPECT_EQ(wa().interp.variables[2], 2);
}

TEST_F(RunControl, FailedLoadLeavesTheOldRunStopped) {
  Write("[ ]");
  ASSERT_EQ(playback_.Load(path_), 1);
  playback_.AdvanceTo(100'000);
  ASSERT_TRUE(testing::WriteFile(path_, testing::Bytes{'T', 'L', 'P'}));
  EXPECT_EQ(playback_.Load(path_), 0);
  EXPECT_EQ(wa().run.running.load(), 0u);
  EXPECT_EQ(wa().file.script_text, nullptr);
  EXPECT_EQ(playback_.file_name(), path_);  // a re-run tries the same file
  EXPECT_EQ(playback_.AdvanceTo(1'000'000), 0u);
}

TEST_F(RunControl, LoadAndStopAThousandTimes) {
  const char* scripts[] = {"\\", "[ +@1,1 ]", "tc\nt30000 \\", "#1 tc1 +@1,1 j1", "=@1,1"};
  for (int i = 0; i < 1000; ++i) {
    Write(scripts[i % std::size(scripts)], i % 7 == 0 ? "nan" : "60");
    ASSERT_EQ(playback_.Load(path_), 1) << i;
    playback_.AdvanceTo((i % 5) * 300'000);
    if (i % 2 == 0) playback_.Stop();  // otherwise the next load stops it
  }
  playback_.Stop();
  EXPECT_EQ(wa().file.script_text, nullptr);
}

}  // namespace
}  // namespace tolp

namespace tolp {
namespace {

// The memory of a freed work area serves the next one; the next one is as new whatever the
// last one held.
TEST(WorkAreaReuse, AWorkAreaMadeAfterOneIsFreedIsAsNew) {
  auto first = CreateWorkArea();
  first->interp.variables[7] = 1234;
  first->interp.random_seed = 99;
  first->interp.label_table[3] = 42;
  first->interp.call_depth = 5;
  first->keys.key_state[0x20] = 0x80;
  first->graphics.display.display_image[1000] = 9;
  first->graphics.pages.shown_page = 1;
  first.reset();
  const auto second = CreateWorkArea();
  EXPECT_EQ(second->interp.variables[7], 0);
  EXPECT_EQ(second->interp.random_seed, kInitialRandomSeed);
  EXPECT_EQ(second->interp.label_table[3], kNoLabel);
  EXPECT_EQ(second->interp.call_depth, 0);
  EXPECT_EQ(second->keys.key_state[0x20], 0);
  EXPECT_EQ(second->graphics.display.display_image[1000], 0);
  EXPECT_EQ(second->graphics.pages.shown_page, 0);
  EXPECT_EQ(second->mixer.section, &second->graphics.display.section);
}

}  // namespace
}  // namespace tolp
