// The interpreter loop and run control: pacing, the halted idle, starting and stopping the
// interpreter thread, a thread that does not end, and many loads in a row.
#include <gtest/gtest.h>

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
#include "tests/support/current_dir.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"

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
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(InterpreterStep(run.wa(), {}));
  EXPECT_EQ(run.clock().NowMicros(), start + 300'000);
  EXPECT_EQ(run.wa().interp.script_cursor, cursor);
  EXPECT_EQ(run.var(1), 0);
}

TEST(InterpreterStep, HandsOverAChangedPaletteOrPicture) {
  ScriptRunner run;
  ASSERT_TRUE(run.LoadScript("=@1,1 pal_3,15,0,0 cls =@1,2"));
  kernel::Event& event = run.wa().display.draw_event;
  const std::int64_t start = run.clock().NowMicros();

  EXPECT_FALSE(InterpreterStep(run.wa(), {}));  // a variable: nothing to hand over
  EXPECT_FALSE(event.Wait(0));

  EXPECT_TRUE(InterpreterStep(run.wa(), {}));  // the palette changed
  EXPECT_EQ(run.wa().display.blit_request.load(), 1u);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(run.wa().graphics.display.display_palette[3][2], 255);  // red of colour 3
  EXPECT_EQ(run.clock().NowMicros(), start + kernel::VirtualClock::kYieldMicros);

  event.Reset();
  run.wa().display.blit_request = 0;
  EXPECT_TRUE(InterpreterStep(run.wa(), {}));  // the page was cleared: dirty
  EXPECT_EQ(run.wa().graphics.pages.dirty, 0);
  EXPECT_EQ(run.wa().display.blit_request.load(), 1u);
  EXPECT_TRUE(event.Wait(0));

  EXPECT_FALSE(InterpreterStep(run.wa(), {}));
  EXPECT_EQ(run.var(1), 2);
}

TEST(InterpreterThread, NullWorkAreaEndsAtOnce) { InterpreterThread({}, nullptr); }

// A work area with a presentation file on disk, on the virtual clock.
class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel::SetClock(&clock_);
    wa_ = CreateWorkArea();
    wa_->file.file_name = dir_.File("show.tlp");
  }
  void TearDown() override {
    StopRun(*wa_);
    kernel::SetClock(nullptr);
  }
  void Write(const char* script, const char* scale = "1.0") {
    ASSERT_TRUE(testing::WriteFile(wa_->file.file_name,
                                   PresentationBuilder().TimeScale(scale).Script(script).Build()));
  }
  // Waits (in real time) until the thread idles after its halt: the halted idle is the only
  // thing that moves the clock by whole seconds in these scripts. Then stops the run, so that
  // the test reads the work area after the thread has ended.
  bool StopAfterHalt() {
    const std::int64_t start = clock_.NowMicros();
    bool idled = false;
    for (int i = 0; i < 5000 && !idled; ++i) {
      idled = clock_.NowMicros() - start > 1'000'000;
      if (!idled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StopRun(*wa_);
    return idled && wa_->interp.halted == 1;
  }

  kernel::VirtualClock clock_;
  testing::TempDir dir_;
  std::unique_ptr<WorkArea> wa_;
};

TEST_F(RunControl, LoadRunsTheScriptAndStopReleasesEverything) {
  Write("=@1,5 \\");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  EXPECT_EQ(wa_->run.running.load(), 1u);
  ASSERT_TRUE(StopAfterHalt());
  EXPECT_EQ(wa_->run.running.load(), 0u);
  EXPECT_FALSE(wa_->run.interpreter_thread.joinable());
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
  Write("=@2,2 \\");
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
  EXPECT_FALSE(wa_->run.interpreter_thread.joinable());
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

TEST_F(RunControl, ThreadThatDoesNotEndIsLoggedAndKeepsItsBuffers) {
  testing::CurrentDir in_dir(dir_.path());
  CountingBeeper beeper;
  kernel::SetBeeper(&beeper);
  SetStopBound(std::chrono::milliseconds(50));

  // The thread gets stuck inside its first sleep until the test lets it go.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Opening sound may sleep on this thread too; only the interpreter thread is held.
  const std::thread::id test_thread = std::this_thread::get_id();
  bool first = true;
  clock_.SetAdvanceListener([&](std::int64_t) {
    if (!first || std::this_thread::get_id() == test_thread) return;
    first = false;
    entered.set_value();
    released.wait();
  });
  Write("tc1 \\");
  ASSERT_EQ(LoadPresentation(*wa_), 1);
  entered.get_future().wait();
  const std::uint8_t* text = wa_->file.script_text.get();
  auto ended = wa_->run.thread_ended;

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

  release.set_value();
  ASSERT_TRUE(ended->Wait(5000));
  clock_.SetAdvanceListener(nullptr);
  kernel::SetBeeper(nullptr);
  SetStopBound(std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tolp
