// The interpreter thread: steps a run in real time and sleeps through its waits without polling.
#include "engine/runtime/interpreter_thread.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "engine/kernel/clock.h"
#include "engine/kernel/diagnostics.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/event.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/evaluator.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/statements.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/mixer.h"

namespace tolp {
namespace {

// A channel wait looks again this often even when no channel end was told (a device that
// switched to the null output meanwhile, for one).
constexpr std::int64_t kChannelLookMicros = 100000;

class InterpreterRunThread final : public RunThread,
                                   public std::enable_shared_from_this<InterpreterRunThread> {
 public:
  explicit InterpreterRunThread(WorkArea& wa) : wa_(wa) {}

  void Start() {
    // The thread holds its own control: a thread left running after a failed stop keeps it.
    auto self = shared_from_this();
    thread_ = std::jthread([self](std::stop_token stop) {
      self->Loop(stop);
      self->ended_.Post();
    });
  }

  bool Stop(std::uint32_t bound_ms) override {
    thread_.request_stop();
    Wake();
    if (ended_.Wait(bound_ms)) {
      thread_.join();
      return true;
    }
    thread_.detach();
    return false;
  }

  bool WaitForEnd(std::uint32_t timeout_ms) override { return ended_.Wait(timeout_ms); }

  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  static void OnChannelEnd(void* context) { static_cast<InterpreterRunThread*>(context)->Wake(); }

  // Sleeps up to `real_us` of real time (-1: until woken), or until woken or stopped.
  void Sleep(std::stop_token& stop, std::int64_t real_us) {
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return woken_; };
    if (real_us < 0) {
      cv_.wait(lock, stop, woken);
    } else {
      cv_.wait_for(lock, stop, std::chrono::microseconds(real_us), woken);
    }
    woken_ = false;
  }

  // Sleeps until the clock reads `deadline_us`, through pauses; false when woken first (the run
  // is then looked at again) or stopped.
  bool SleepUntil(std::stop_token& stop, kernel::Clock& clock, std::int64_t deadline_us) {
    for (;;) {
      if (stop.stop_requested()) return false;
      const std::int64_t real_us = clock.RealMicrosUntil(deadline_us);
      if (real_us == 0) return true;
      {
        std::unique_lock lock(mutex_);
        if (woken_) {
          woken_ = false;
          return false;
        }
      }
      Sleep(stop, real_us);
    }
  }

  void WaitOut(std::stop_token& stop, const Wait& wait) {
    kernel::Clock& clock = RunClock(wa_);
    switch (wait.kind) {
      case WaitKind::kSleep:
        if (wait.sleep_ms == 0) {
          std::this_thread::yield();
          return;
        }
        {
          const std::int64_t deadline =
              clock.NowMicros() + static_cast<std::int64_t>(wait.sleep_ms) * 1000;
          // A wake-up (pause, resume) goes round the loop; the sleep itself is owed whole.
          while (!stop.stop_requested() && !SleepUntil(stop, clock, deadline)) {
            while (wa_.run.paused.load() && !stop.stop_requested()) Sleep(stop, -1);
          }
        }
        return;
      case WaitKind::kTimer:
        SleepUntil(stop, clock, TimerDeadlineMicros(wa_, wait.goal));
        return;
      case WaitKind::kChannels:
        Sleep(stop, kChannelLookMicros);
        return;
      case WaitKind::kNone:
        return;
    }
  }

  void Loop(std::stop_token stop) {
    sound::SetChannelEndListener(wa_.mixer, &OnChannelEnd, this);
    // A wait the run begins with (the settling second after sound opened).
    if (wa_.interp.wait.kind != WaitKind::kNone) WaitOut(stop, wa_.interp.wait);
    while (!stop.stop_requested()) {
      if (wa_.run.paused.load()) {
        Sleep(stop, -1);
        continue;
      }
      const StepResult step = InterpreterStep(wa_);
      if (step.kind == StepResult::kWait) {
        WaitOut(stop, step.wait);
      } else if (step.kind == StepResult::kHalted ||
                 wa_.interp.script_cursor >= wa_.file.script_length) {
        // Halted, or run off the end of the file, where every statement does nothing: only a
        // stop, a pause or a resume changes anything now.
        Sleep(stop, -1);
      }
    }
    sound::SetChannelEndListener(wa_.mixer, nullptr, nullptr);
  }

  WorkArea& wa_;
  std::jthread thread_;
  kernel::Event ended_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool woken_ = false;
};

}  // namespace

int StartRun(WorkArea& wa) {
  const int opened = sound::InitSound(wa.mixer, wa.output, RunPlatform(wa).audio);
  BeginRun(wa, opened != 0);
  auto thread = std::make_shared<InterpreterRunThread>(wa);
  try {
    thread->Start();
  } catch (const std::system_error&) {
    RunPlatform(wa).error_log->Append(kernel::kMsgInterpreterThreadFailed);
    kernel::ReportLoadFailure(&wa.file.diagnostic, 0, "the interpreter thread could not start");
    StopRun(wa);
    return 0;
  }
  wa.run.thread = std::move(thread);
  return 1;
}

int LoadPresentation(WorkArea& wa) {
  if (!PreparePresentation(wa)) return 0;
  return StartRun(wa);
}

void SetRunPaused(WorkArea& wa, bool paused) {
  wa.run.paused.store(paused);
  if (wa.run.thread) wa.run.thread->Wake();
}

}  // namespace tolp
