// Runs a script from memory on a stepped playback: script text in, work area out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/kernel/clock.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/work_area.h"
#include "tests/support/playback_access.h"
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

/// A stepped Playback made for a script from memory: loads presentations with
/// Playback::LoadBytes and runs them with the playback's own step loop (AdvanceTo), on the
/// playback's virtual clock, so the waits take no wall time. Nothing is installed process-wide:
/// the run's clock, sound device and options are the playback's. A load lets the settling
/// second pass, so the clock reads the start of day asked for when the first statement runs.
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

  /// Loads a whole presentation file from bytes. Returns true when the playback loaded it.
  bool Load(const Bytes& file);
  /// Loads the named file as the player does (Playback::Load).
  bool LoadFile(const std::string& path);
  /// Loads `script` behind the standard header with the given time scale.
  bool LoadScript(std::string_view script, std::string_view time_scale = "1.0");

  /// Makes `text` the whole loaded file, without a header: the script starts at offset 0 and
  /// the file ends with the text's last byte. For tests of readers at the end of the data,
  /// which work on the work area itself; the run starts at the first Run.
  void UseText(std::string_view text);

  /// Advances the playback until the script halts or runs off the end of its file, a stop is
  /// asked for, `budget` statements have run, or script time reaches `until_us` (the clock then
  /// reads that time); returns the number of statements executed. A wait the last statement
  /// began is waited out by the next Run, as the playback's next advance does.
  std::uint64_t Run(std::uint64_t budget = 1'000'000, std::int64_t until_us = INT64_MAX);
  /// Executes exactly one statement with its waits on the playback's work area and clock (no
  /// hand-over or pacing): a test that looks between statements.
  void Step();

  /// A stop request as a front end makes it: the waits end.
  void RequestStop() { playback_.RequestStop(); }

  Playback& playback() { return playback_; }
  WorkArea& wa() { return TestWorkArea(playback_); }
  const WorkArea& wa() const { return TestWorkArea(const_cast<Playback&>(playback_)); }
  /// The playback's clock (the time of day the script reads).
  kernel::VirtualClock& clock() { return TestClock(playback_); }
  /// Script time on the playback (0 when the first statement could run).
  std::int64_t now_us() const { return playback_.now_us(); }
  std::int32_t var(int n) const { return wa().interp.variables[static_cast<std::size_t>(n)]; }
  /// The cursor as an offset into the script text (from script_start).
  std::int64_t cursor() const {
    return static_cast<std::int64_t>(wa().interp.script_cursor) -
           static_cast<std::int64_t>(wa().file.script_start);
  }
  bool halted() const { return wa().interp.halted != 0; }

 private:
  /// Lets the settling second of a fresh run pass without running a statement.
  void Settle();

  Playback playback_;
  bool text_pending_ = false;  // UseText put a script in that no run has started on yet
};

}  // namespace tolp::testing
