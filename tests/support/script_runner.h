// Runs a script from memory on a virtual clock: script text in, work area out.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/kernel/clock.h"
#include "engine/kernel/platform.h"
#include "engine/runtime/work_area.h"
#include "tests/support/presentation_builder.h"

namespace tolp::testing {

/// Makes `text` the work area's script: script_text holds exactly its bytes (one byte for an
/// empty text), script_length is its size and the cursor is at 0. Nothing else changes.
void PutScriptText(WorkArea& wa, std::string_view text);

/// PutScriptText, then ExecuteStatement until the cursor reaches the text's end; a statement
/// that waits is waited out on the clock in force (a virtual clock is moved by the waits' polls).
void RunScriptText(WorkArea& wa, std::string_view text);

/// Waits out what the statement just executed left (a timed or channel wait), as above.
void WaitOutStatement(WorkArea& wa);

/// Owns a work area and a virtual clock, installed as the platform's clock for the runner's
/// lifetime. Loads presentations from memory with
/// PreparePresentationFromMemory (no sound, no thread) and runs InterpreterStep on the calling
/// thread; the waits a step reports move the virtual clock by their polls, so they take no wall
/// time.
///
///   ScriptRunner run;
///   ASSERT_TRUE(run.LoadScript("=@1,5 \\"));
///   run.Run();
///   EXPECT_EQ(run.var(1), 5);
class ScriptRunner {
 public:
  explicit ScriptRunner(std::int64_t start_of_day_us = kernel::VirtualClock::kNoon);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  /// Loads a whole presentation file from bytes. Returns PreparePresentationFromMemory's 1/0.
  bool Load(const Bytes& file);
  /// Loads `script` behind the standard header with the given time scale.
  bool LoadScript(std::string_view script, std::string_view time_scale = "1.0");

  /// Makes `text` the whole loaded file, without a header: the script starts at offset 0 and
  /// the file ends with the text's last byte. For tests of readers at the end of the data.
  void UseText(std::string_view text);

  /// Runs InterpreterStep until the script halts or `budget` steps have run; returns the number
  /// of statements executed (idle steps of a halted script are not counted).
  std::uint64_t Run(std::uint64_t budget = 1'000'000);
  /// Executes exactly one statement with its waits (no hand-over or pacing).
  void Step();

  /// A stop request as StopRun would make it: the waits end.
  void RequestStop() { wa_->run.stop_requested.store(true); }

  WorkArea& wa() { return *wa_; }
  kernel::VirtualClock& clock() { return clock_; }
  std::int32_t var(int n) const { return wa_->interp.variables[static_cast<std::size_t>(n)]; }
  /// The cursor as an offset into the script text (from script_start).
  std::int64_t cursor() const {
    return static_cast<std::int64_t>(wa_->interp.script_cursor) -
           static_cast<std::int64_t>(wa_->file.script_start);
  }
  bool halted() const { return wa_->interp.halted != 0; }

 private:
  kernel::VirtualClock clock_;
  std::unique_ptr<WorkArea> wa_;
  kernel::ScopedPlatform platform_;
};

}  // namespace tolp::testing
