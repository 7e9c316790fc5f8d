// The script runner for tests.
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
  if (!text.empty()) std::memcpy(wa.file.script_text.get(), text.data(), text.size());
  wa.file.script_length = text.size();
  wa.interp.script_cursor = 0;
}

void WaitOutStatement(WorkArea& wa) {
  while (!StopRequested(wa) && !ResumeStatementWait(wa)) {
    if (auto* clock = dynamic_cast<kernel::VirtualClock*>(&RunClock(wa))) {
      clock->Advance(VirtualPollMicros(wa.interp.wait));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (StopRequested(wa)) wa.interp.wait = Wait{};
}

void RunScriptText(WorkArea& wa, std::string_view text) {
  PutScriptText(wa, text);
  while (wa.interp.script_cursor < wa.file.script_length) {
    ExecuteStatement(wa);
    WaitOutStatement(wa);
  }
}

ScriptRunner::ScriptRunner(std::int64_t start_of_day_us)
    : clock_(start_of_day_us), wa_(CreateWorkArea()), platform_(kernel::Platform{&clock_}) {}

ScriptRunner::~ScriptRunner() { ReleasePresentation(*wa_); }

bool ScriptRunner::Load(const Bytes& file) {
  auto data = std::make_unique<std::uint8_t[]>(file.empty() ? 1 : file.size());
  if (!file.empty()) std::memcpy(data.get(), file.data(), file.size());
  return PreparePresentationFromMemory(*wa_, std::move(data), file.size()) == 1;
}

bool ScriptRunner::LoadScript(std::string_view script, std::string_view time_scale) {
  return Load(PresentationBuilder().TimeScale(time_scale).Script(script).Build());
}

void ScriptRunner::UseText(std::string_view text) {
  ReleasePresentation(*wa_);
  PutScriptText(*wa_, text);
  wa_->file.script_start = 0;
  wa_->file.chunk_start = text.size();
  wa_->file.time_scale = 1.0f;
  BuildLabelTable(*wa_);
  wa_->interp.script_cursor = 0;
  wa_->interp.loop_depth = 0;
  wa_->interp.call_depth = 0;
  wa_->interp.halted = 0;
  wa_->interp.variables.fill(0);
}

std::uint64_t ScriptRunner::Run(std::uint64_t budget) {
  std::uint64_t statements = 0;
  while (statements < budget && wa_->interp.halted == 0 && !StopRequested(*wa_)) {
    // One pass of the loop: a statement with its waits, its hand-over and its pacing.
    StepResult step = InterpreterStep(*wa_);
    while (step.kind == StepResult::kWait && !StopRequested(*wa_)) {
      clock_.Advance(VirtualPollMicros(step.wait));
      step = InterpreterStep(*wa_);
    }
    ++statements;
  }
  return statements;
}

void ScriptRunner::Step() {
  ExecuteStatement(*wa_);
  WaitOutStatement(*wa_);
}

}  // namespace tolp::testing
