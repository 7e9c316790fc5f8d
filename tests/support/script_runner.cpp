// The script runner for tests: a thin helper over a stepped playback.
#include "tests/support/script_runner.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/statements.h"

namespace tolp::testing {

void PutScriptText(WorkArea& wa, std::string_view text) {
  wa.file.script_text = std::make_unique<std::uint8_t[]>(text.empty() ? 1 : text.size());
  // An empty view may have a null data(), which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(wa.file.script_text.get(), text.data(), text.size());
  wa.file.script_length = text.size();
  wa.interp.script_cursor = 0;
}

void WaitOutStatement(WorkArea& wa) {
  // The stop is tested before each resume, so once one is asked for the wait is not resumed again.
  while (!StopRequested(wa) && !ResumeStatementWait(wa)) {
    // A virtual clock stands still unless it is advanced, so this loop has to move it or a timed
    // wait would never end; with another clock, real time passes during the sleep.
    if (auto* clock = dynamic_cast<kernel::VirtualClock*>(&RunClock(wa))) {
      clock->Advance(VirtualPollMicros(wa.interp.wait));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A stop can leave the loop with the wait still set; clearing it keeps it from carrying over to
  // the next statement.
  if (StopRequested(wa)) wa.interp.wait = Wait{};
}

void RunScriptText(WorkArea& wa, std::string_view text) {
  PutScriptText(wa, text);
  // Only the cursor ends this loop; the halted flag and stop requests are not looked at here.
  while (wa.interp.script_cursor < wa.file.script_length) {
    ExecuteStatement(wa);
    WaitOutStatement(wa);
  }
}

namespace {
Playback::Settings RunnerSettings(std::int64_t start_of_day_us) {
  Playback::Settings settings;
  settings.start_of_day_us = start_of_day_us;
  return settings;
}
}  // namespace

ScriptRunner::ScriptRunner(std::int64_t start_of_day_us)
    : playback_(RunnerSettings(start_of_day_us)) {}

ScriptRunner::~ScriptRunner() = default;

void ScriptRunner::Settle() {
  playback_.RunClockTo(0);
  // The settling sleep is over once the clock has passed it: nothing of it is left to step.
  Wait& wait = wa().interp.wait;
  if (wait.kind == WaitKind::kSleep && wait.sleep_for == SleepFor::kSettle) wait = Wait{};
}

bool ScriptRunner::Load(const Bytes& file) {
  auto data = std::make_unique<std::uint8_t[]>(file.empty() ? 1 : file.size());
  if (!file.empty()) std::memcpy(data.get(), file.data(), file.size());
  // Cleared before the load is tried, so even after a failed load the next Run does not start a
  // run on an earlier UseText script.
  text_pending_ = false;
  if (playback_.LoadBytes(std::move(data), file.size()) != 1) return false;
  Settle();
  return true;
}

bool ScriptRunner::LoadFile(const std::string& path) {
  text_pending_ = false;
  if (playback_.Load(path) != 1) return false;
  Settle();
  return true;
}

bool ScriptRunner::LoadScript(std::string_view script, std::string_view time_scale) {
  return Load(PresentationBuilder().TimeScale(time_scale).Script(script).Build());
}

void ScriptRunner::UseText(std::string_view text) {
  WorkArea& w = wa();
  ReleasePresentation(w);
  PutScriptText(w, text);
  w.file.script_start = 0;
  w.file.chunk_start = text.size();
  w.file.time_scale = 1.0f;
  // The table is built from the work area alone, so the text and its bounds are set first.
  BuildLabelTable(w);
  w.interp.script_cursor = 0;
  w.interp.loop_depth = 0;
  w.interp.call_depth = 0;
  w.interp.halted = 0;
  w.interp.variables.fill(0);
  text_pending_ = true;
}

std::uint64_t ScriptRunner::Run(std::uint64_t budget, std::int64_t until_us) {
  if (text_pending_) {
    text_pending_ = false;
    PlaybackAccess::start_run(playback_);
    Settle();
  }
  std::uint64_t statements = 0;
  while (statements < budget && !halted() && !playback_.ended() && !playback_.stop_requested()) {
    const std::int64_t next = playback_.NextChangeUs();
    // This test comes before the one on until_us, whose default is also INT64_MAX and would let
    // this value through to AdvanceTo.
    if (next == INT64_MAX) break;  // not running, or paused
    if (next > until_us) {
      playback_.RunClockTo(until_us);
      break;
    }
    // Passes on only what is left of the budget: with 10 allowed and 7 executed, 3.
    statements += playback_.AdvanceTo(next, budget - statements);
  }
  return statements;
}

void ScriptRunner::Step() {
  ExecuteStatement(wa());
  WaitOutStatement(wa());
}

}  // namespace tolp::testing
