// Stress of load, play, stop and re-run on the desktop player's real-time driver and its thread:
// 10,000 cycles (200 with --short) with sounds playing, frames shown and the script in a timed
// wait or a channel wait when the stop comes. Fails on a deadlock (a cycle that does not end), on
// a stop that leaves a buffer of the presentation behind, or on a failed load (every tenth cycle
// also loads a damaged file while the presentation runs, which must fail cleanly); the sanitizer
// builds add leaks, races and bad memory accesses. Reports the stop time's percentiles.
//   reload_stress [--cycles N] [--short] [--require-p99-ms M]
// The driver runs on a virtual clock that its sleeps move on (its stream is pulled by that
// clock): the second after every load and the scripts' waits take no real time, the stops do.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/runtime/interpreter.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"
#include "engine/sound/null_audio_device.h"
#include "engine/sound/queued_audio_stream.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"

namespace {

using Steady = std::chrono::steady_clock;

/// Aborts the program when one phase of a cycle takes longer than the limit: a deadlock.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : limit_(limit), thread_([this](std::stop_token stop) { Run(stop); }) {}
  void Enter(const char* phase, int cycle) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
    cycle_ = cycle;
    since_ = Steady::now();
  }

 private:
  void Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard lock(mutex_);
      if (Steady::now() - since_ > limit_) {
        std::fprintf(stderr,
                     "reload_stress: DEADLOCK: cycle %d has been in \"%s\" for more than %lld s\n",
                     cycle_, phase_, static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  std::chrono::seconds limit_;
  std::mutex mutex_;
  const char* phase_ = "start";
  int cycle_ = 0;
  Steady::time_point since_ = Steady::now();
  std::jthread thread_;
};

std::string Script(bool channel_wait) {
  // A looping sound on channel 0, a one-shot sound on channel 1, five frames paced by the
  // timer (a box and a palette change each, 10 ms of clock time apart), then the wait.
  std::string s =
      "count 100 tc pcx0,0. pcx2,1 [5 box 0,0,@1,@1,1,0,1,0 +a1,37 pax_1,@1,3,5 d0 t1c ]\n";
  s += channel_wait ? "pwt1 \\" : "tc30000 \\";
  return s;
}

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * v.size()));
  return v[i];
}

void Report(const char* what, const std::vector<double>& ms) {
  std::printf("  %-22s p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  p99.9 %7.2f ms  max %7.2f ms\n",
              what, Percentile(ms, 50), Percentile(ms, 90), Percentile(ms, 99),
              Percentile(ms, 99.9), Percentile(ms, 100));
}

/// After a stop the work area holds no buffer of the presentation and no run.
const char* LeftBehind(const tolp::WorkArea& wa) {
  if (wa.run.running.load() != 0) return "running is still 1";
  if (wa.file.script_text || wa.file.script_length != 0) return "the file buffer";
  for (int p = 0; p < 2; ++p) {
    if (wa.graphics.pages.work_plane[p] || wa.graphics.pages.view_plane[p]) return "a plane";
  }
  for (std::size_t n = 0; n < wa.graphics.images.images.size(); ++n) {
    if (wa.graphics.images.images[n].pixels) return "image pixels";
  }
  for (const auto& sound : wa.sound.sounds) {
    if (sound.data) return "sound data";
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 10000;
  double require_p99_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      cycles = 200;
    } else if (arg == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else if (arg == "--require-p99-ms" && i + 1 < argc) {
      require_p99_ms = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: reload_stress [--cycles N] [--short] [--require-p99-ms M]\n");
      return 2;
    }
  }

  tolp::testing::TempDir dir;
  const std::string timed = dir.File("timed.tlp");
  const std::string channel = dir.File("channel.tlp");
  // Two damaged files: cut short inside the graphics chunk, and a chunk of an unknown type.
  const std::string cut = dir.File("cut.tlp");
  const std::string unknown = dir.File("unknown.tlp");
  tolp::fuzzing::Bytes cut_bytes = tolp::fuzzing::SmallPresentation(Script(false));
  cut_bytes.resize(cut_bytes.size() - tolp::fuzzing::SmallSoundArchive().size() - 30);
  tolp::fuzzing::Bytes unknown_bytes = tolp::testing::PresentationBuilder()
                                           .Script(Script(true))
                                           .Chunk(tolp::fuzzing::SmallGraphicsArchive())
                                           .Chunk({'X', 'Y', 'Z', 0, 0, 0})
                                           .Build();
  if (!tolp::testing::WriteFile(timed, tolp::fuzzing::SmallPresentation(Script(false))) ||
      !tolp::testing::WriteFile(channel, tolp::fuzzing::SmallPresentation(Script(true))) ||
      !tolp::testing::WriteFile(cut, cut_bytes) ||
      !tolp::testing::WriteFile(unknown, unknown_bytes)) {
    std::fprintf(stderr, "reload_stress: cannot write the presentations under %s\n",
                 dir.path().c_str());
    return 1;
  }

  tolp::kernel::VirtualClock wall;
  tolp::sound::CaptureAudioDevice device(wall);

  int status = 0;
  std::vector<double> stop_ms, rerun_ms, load_ms;
  long rss_early = 0;
  std::uint64_t frames = 0;
  int failed_loads = 0;
  {
    tolp::Playback playback{tolp::Playback::Settings{}};
    tolp::WorkArea* wa = &tolp::TestWorkArea(playback);
    tolp::sound::QueuedAudioStream stream(&device, [&wall] { return wall.NowMicros(); });
    std::atomic<std::uint64_t> shown{0};
    tolp::RealTimeDriver driver(
        playback, stream,
        [&shown](const tolp::graphics::ShownFrame&, std::int64_t) { shown.fetch_add(1); });
    driver.SetVirtualWall(&wall);
    driver.Start();
    auto left_behind = [&] {
      const char* what = nullptr;
      driver.Inspect([&](const tolp::Playback&) { what = LeftBehind(*wa); });
      return what;
    };
    std::string file;
    Watchdog watchdog(std::chrono::seconds(20));
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> moment_us(0, 30000);  // up to 30 ms of real time
    auto ms_since = [](Steady::time_point t) {
      return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
    };
    const auto started = Steady::now();
    for (int cycle = 0; cycle < cycles && status == 0; ++cycle) {
      file = (cycle % 2 == 0) ? timed : channel;
      watchdog.Enter("load", cycle);
      auto t = Steady::now();
      if (driver.Load(file) != 1) {
        std::fprintf(stderr, "reload_stress: cycle %d: the load failed (%s)\n", cycle,
                     wa->file.diagnostic.reason.c_str());
        status = 1;
        break;
      }
      load_ms.push_back(ms_since(t));
      std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
      if (cycle % 10 == 5) {
        // A damaged file loaded while the presentation runs: the run stops, the load fails and
        // nothing of either presentation is left.
        watchdog.Enter("failed load", cycle);
        if (driver.Load((cycle % 20 == 5) ? cut : unknown) != 0) {
          std::fprintf(stderr, "reload_stress: cycle %d: a damaged file loaded\n", cycle);
          status = 1;
          break;
        }
        ++failed_loads;
        if (const char* what = left_behind()) {
          std::fprintf(stderr, "reload_stress: cycle %d: after a failed load: %s\n", cycle, what);
          status = 1;
          break;
        }
        if (driver.Load(file) != 1) {
          std::fprintf(stderr, "reload_stress: cycle %d: the load after a failed one failed\n",
                       cycle);
          status = 1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
      }
      if (cycle % 2 == 1) {
        // Re-run: a load while the presentation runs stops it first.
        watchdog.Enter("re-run", cycle);
        t = Steady::now();
        if (driver.Rerun() != 1) {
          std::fprintf(stderr, "reload_stress: cycle %d: the re-run failed\n", cycle);
          status = 1;
          break;
        }
        rerun_ms.push_back(ms_since(t));
        std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
      }
      watchdog.Enter("stop", cycle);
      t = Steady::now();
      driver.StopRun();
      stop_ms.push_back(ms_since(t));
      if (const char* what = left_behind()) {
        std::fprintf(stderr, "reload_stress: cycle %d: after the stop: %s\n", cycle, what);
        status = 1;
      }
      if (cycle == std::min(cycles - 1, 99)) rss_early = ResidentKilobytes();
      watchdog.Enter("between cycles", cycle);
    }
    driver.StopRun();  // a second stop is harmless
    frames = shown.load();
    driver.Shutdown();
    const double seconds = ms_since(started) / 1000;
    std::printf(
        "reload_stress: %zu cycles (%zu with a re-run, %d with a damaged file loaded "
        "while running) in %.1f s, %llu frames shown\n",
        stop_ms.size(), rerun_ms.size(), failed_loads, seconds,
        static_cast<unsigned long long>(frames));
  }

  Report("stop (StopRun):", stop_ms);
  Report("re-run (load while running):", rerun_ms);
  Report("load:", load_ms);
  std::printf("  resident memory: %ld kB after 100 cycles, %ld kB at the end\n", rss_early,
              ResidentKilobytes());
  if (status == 0 && frames == 0) {
    std::fprintf(stderr, "reload_stress: no frame was handed over\n");
    status = 1;
  }
  const double p99 = Percentile(stop_ms, 99);
  if (require_p99_ms > 0 && p99 > require_p99_ms) {
    std::fprintf(stderr, "reload_stress: stop p99 %.2f ms is above %.2f ms\n", p99, require_p99_ms);
    status = 1;
  }
  std::printf("reload_stress: %s\n", status == 0 ? "no deadlock, nothing left behind" : "FAILED");
  return status;
}
