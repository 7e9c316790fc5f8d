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
#include "engine/runtime/interpreter_thread.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/statements.h"
#include "tests/support/current_dir.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"
#include "tests/support/test_platform.h"

namespace tolp {
namespace {

using testing::PresentationBuilder;
using testing::ScriptRunner;

TEST(InterpreterStep, PausesTenMillisecondsAfterEvery513Statements) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("=@1,1"));  // runs off its end: every later call does nothing
  const std::int64_t start = run.clock().NowMicros();
  run.Run(512);
  EXPECT_EQ(run.clock().NowMicros(), start);
  run.Run(1);
  EXPECT_EQ(run.clock().NowMicros(), start + 10'000);
  run.Run(513 * 3);
  EXPECT_EQ(run.clock().NowMicros(), start + 40'000);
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
    run.wa().interp.timer_start = kernel::ReadClock();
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

// A threaded run on a clock 1000 times faster than real time (a second of script time is a
// millisecond), with a presentation file on disk.
class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    tolp::testing::Platform().SetClock(&clock_);
    wa_ = CreateWorkArea();
    wa_->file.file_name = dir_.File("show.tlp");
  }
  void TearDown() override {
    StopRun(*wa_);
    tolp::testing::Platform().SetClock(nullptr);
  }
  void Write(const char* script, const char* scale = "1.0") {
    ASSERT_TRUE(testing::WriteFile(wa_->file.file_name,
                                   PresentationBuilder().TimeScale(scale).Script(script).Build()));
  }
  // For scripts that end in a palette change and the halt: waits (in real time, at most 5 s)
  // for the hand-over the display side is woken by, gives the halt that follows a moment, and
  // stops the run, so that the test reads the work area after the thread has ended.
  bool StopAfterHalt() {
    const bool handed_over = wa_->display.draw_event.Wait(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StopRun(*wa_);
    return handed_over && wa_->interp.halted == 1;
  }

  kernel::PlayerClock clock_{1000.0};
  testing::TempDir dir_;
  std::unique_ptr<WorkArea> wa_;
};

TEST_F(RunControl, LoadRunsTheScriptAndStopReleasesEverything) {
  Write("=@1,5 pal_1,1,1,1 \\");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  EXPECT_EQ(wa_->run.running.load(), 1u);
  ASSERT_TRUE(StopAfterHalt());
  EXPECT_EQ(wa_->run.running.load(), 0u);
  EXPECT_EQ(wa_->run.thread, nullptr);
  EXPECT_EQ(wa_->interp.variables[1], 5);  // variables stay as they are
  EXPECT_EQ(wa_->file.script_text, nullptr);
  EXPECT_EQ(wa_->file.script_length, 0u);
  EXPECT_EQ(wa_->graphics.pages.work_plane[0], nullptr);
  EXPECT_EQ(wa_->graphics.pages.view_plane[1], nullptr);
  StopRun(*wa_);  // a second stop finds nothing to do
}

TEST_F(RunControl, StopEndsAWaitThatWouldNeverEnd) {
  Write("tc\nt30000 =@1,1 \\", "nan");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  StopRun(*wa_);
  EXPECT_EQ(wa_->interp.variables[1], 0);
  EXPECT_EQ(wa_->run.abandoned_threads.load(), 0u);
}

TEST_F(RunControl, ReRunStopsAndReadsTheFileAgain) {
  Write("=@1,1 [ ]");  // never halts
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  Write("=@2,2 pal_1,1,1,1 \\");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  ASSERT_TRUE(StopAfterHalt());
  EXPECT_EQ(wa_->interp.variables[1], 0);
  EXPECT_EQ(wa_->interp.variables[2], 2);
}

TEST_F(RunControl, FailedLoadLeavesTheOldRunStopped) {
  Write("[ ]");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  ASSERT_TRUE(testing::WriteFile(wa_->file.file_name, testing::Bytes{'T', 'L', 'P'}));
  EXPECT_EQ(LoadPresentation(*wa_), 0);
  EXPECT_EQ(wa_->run.running.load(), 0u);
  EXPECT_EQ(wa_->run.thread, nullptr);
  EXPECT_EQ(wa_->file.script_text, nullptr);
  EXPECT_EQ(wa_->file.file_name, dir_.File("show.tlp"));  // a re-run tries the same file
}

TEST_F(RunControl, LoadAndStopAThousandTimes) {
  const char* scripts[] = {"\\", "[ +@1,1 ]", "tc\nt30000 \\", "#1 tc1 +@1,1 j1", "=@1,1"};
  for (int i = 0; i < 1000; ++i) {
    Write(scripts[i % std::size(scripts)], i % 7 == 0 ? "nan" : "60");
    ASSERT_EQ(LoadPresentation(*wa_), 1) << i;
    if (i % 3 == 0) std::this_thread::yield();
    if (i % 2 == 0) StopRun(*wa_);  // otherwise the next load stops it
  }
  StopRun(*wa_);
  EXPECT_EQ(wa_->run.abandoned_threads.load(), 0u);
  EXPECT_EQ(wa_->file.script_text, nullptr);
}

class CountingBeeper : public kernel::Beeper {
 public:
  void Beep(int frequency_hz, int duration_ms) override {
    last_frequency = frequency_hz;
    last_duration = duration_ms;
    ++count;
  }
  int last_frequency = 0;
  int last_duration = 0;
  int count = 0;
};

// A clock whose reading holds the interpreter thread (the first reading it takes) until the
// test lets it go: a thread stuck inside a statement.
class HoldingClock final : public kernel::Clock {
 public:
  std::int64_t NowMicros() override {
    if (std::this_thread::get_id() != test_thread_ && !held_.exchange(true)) {
      entered_.set_value();
      released_.wait();
    }
    return clock_.NowMicros();
  }
  void WaitEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  kernel::PlayerClock clock_{1000.0};
  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::atomic<bool> held_{false};
  std::promise<void> entered_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(RunControl, ThreadThatDoesNotEndIsLoggedAndKeepsItsBuffers) {
  testing::CurrentDir in_dir(dir_.path());
  CountingBeeper beeper;
  HoldingClock holding;
  tolp::testing::Platform().SetBeeper(&beeper);
  tolp::testing::Platform().SetClock(&holding);
  wa_->run.stop_bound_ms.store(50);

  Write("tc1 \\");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  holding.WaitEntered();
  const std::uint8_t* text = wa_->file.script_text.get();
  const std::shared_ptr<RunThread> thread = wa_->run.thread;

  StopRun(*wa_);
  EXPECT_EQ(wa_->run.running.load(), 0u);
  EXPECT_EQ(wa_->run.abandoned_threads.load(), 1u);
  EXPECT_EQ(beeper.count, 1);
  EXPECT_EQ(beeper.last_frequency, 720);
  EXPECT_EQ(beeper.last_duration, 100);
  std::ifstream log(dir_.File("tolp.err"), std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged, kernel::kMsgKillThreadFailed);
  // The buffers are out of the work area but still allocated: the thread may read them.
  EXPECT_EQ(wa_->file.script_text, nullptr);
  EXPECT_EQ(text[0], 'T');

  // Let go, the thread ends by itself (it holds its own control until then).
  holding.Release();
  EXPECT_TRUE(thread->WaitForEnd(5000));
  tolp::testing::Platform().SetClock(&clock_);
  tolp::testing::Platform().SetBeeper(nullptr);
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
