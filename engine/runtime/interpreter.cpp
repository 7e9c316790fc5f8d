// The interpreter thread and run control: the statement loop with its hand-over and pacing,
// starting a run, and stopping it by request.
#include "engine/runtime/interpreter.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"
#include "engine/kernel/beep.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/statements.h"
#include "engine/sound/mixer.h"

namespace tolp {
namespace {

constexpr std::uint32_t kPaceAfterStatements = 512;  // a pause after every 513th statement
constexpr std::uint32_t kPaceMs = 10;
constexpr std::uint32_t kHaltedIdleMs = 100;

std::atomic<std::int64_t> g_stop_bound_ms{2000};

// Buffers of runs whose thread did not end: a thread left running may still read them, so
// they stay allocated for the rest of the process. Deliberately never freed.
struct KeptBuffers {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
};

KeptBuffers& Kept() {
  static KeptBuffers* kept = new KeptBuffers;
  return *kept;
}

void KeepAlive(WorkArea& wa) {
  KeptBuffers& kept = Kept();
  std::lock_guard lock(kept.mutex);
  auto keep = [&](std::unique_ptr<std::uint8_t[]>& p) {
    if (p) kept.buffers.push_back(std::move(p));
  };
  for (auto& plane : wa.graphics.pages.work_plane) keep(plane);
  for (auto& plane : wa.graphics.pages.view_plane) keep(plane);
  for (auto& image : wa.graphics.images.images) keep(image.pixels);
  for (auto& sound : wa.sound.sounds) keep(sound.data);
  wa.file.script_length = 0;
  keep(wa.file.script_text);
}

}  // namespace

bool InterpreterStep(WorkArea& wa, std::stop_token stop) {
  kernel::Clock& clock = kernel::GetClock();
  if (wa.interp.halted != 0) {
    clock.Sleep(kHaltedIdleMs, stop);
    return false;
  }
  ExecuteStatement(wa);
  bool handed_over = false;
  if (!stop.stop_requested() && graphics::HandOverFrame(wa.graphics)) {
    wa.display.blit_request.store(1, std::memory_order_release);
    wa.display.draw_event.Post();
    clock.Sleep(0, stop);
    handed_over = true;
  }
  if (++wa.interp.pacing_count > kPaceAfterStatements) {
    wa.interp.pacing_count = 0;
    clock.Sleep(kPaceMs, stop);
  }
  return handed_over;
}

void InterpreterThread(std::stop_token stop, WorkArea* wa) {
  if (!wa) return;
  wa->run.stop = stop;
  while (!stop.stop_requested()) InterpreterStep(*wa, stop);
}

int StartRun(WorkArea& wa) {
  sound::InitSound();
  auto ended = std::make_shared<kernel::Event>();
  wa.run.thread_ended = ended;
  try {
    wa.run.interpreter_thread = std::jthread([&wa, ended](std::stop_token stop) {
      InterpreterThread(stop, &wa);
      ended->Post();
    });
  } catch (const std::system_error&) {
    kernel::LogError(kernel::kMsgInterpreterThreadFailed);
    kernel::ReportLoadFailure(&wa.file.diagnostic, 0, "the interpreter thread could not start");
    StopRun(wa);
    return 0;
  }
  wa.run.running.store(1);
  return 1;
}

void StopRun(WorkArea& wa) {
  Run& run = wa.run;
  bool ended = true;
  if (run.interpreter_thread.joinable()) {
    run.interpreter_thread.request_stop();
    const auto bound = std::chrono::milliseconds(g_stop_bound_ms.load());
    if (run.thread_ended && run.thread_ended->Wait(static_cast<std::uint32_t>(bound.count()))) {
      run.interpreter_thread.join();
    } else {
      ended = false;
      kernel::LogError(kernel::kMsgKillThreadFailed);
      kernel::Beep(720, 100);
      run.interpreter_thread.detach();
      run.abandoned_threads.fetch_add(1);
    }
  }
  run.thread_ended.reset();
  run.running.store(0);
  // Sound closes before any sample data goes, since the mixer reads the sample buffers.
  sound::TermSound();
  if (ended) {
    run.stop = {};
    ReleasePresentation(wa);
  } else {
    KeepAlive(wa);
  }
}

void ReleasePresentation(WorkArea& wa) {
  graphics::ReleasePlanes(wa.graphics.pages);
  wa.file.script_text.reset();
  wa.file.script_length = 0;
  graphics::ReleaseImages(wa.graphics.images);
  sound::ReleaseSounds(wa.sound);
}

void SetStopBound(std::chrono::milliseconds bound) { g_stop_bound_ms.store(bound.count()); }

}  // namespace tolp
