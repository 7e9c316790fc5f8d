// Measures the threaded player while a presentation waits: the CPU of the process over a 10 s
// timed wait and over a 10 s channel wait, each against the same process with the audio stream
// running and nothing playing; and how late a timed wait wakes on the real clock.
//   player_wait_measure [--seconds S]
// The audio stream is SDL's (the desktop player's device; SDL_AUDIODRIVER=dummy unless set).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/clock.h"
#include "engine/runtime/playback.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/sdl_audio_device.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace {

using Steady = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU percent of one core the process used over `seconds` of real time.
double CpuPercentOver(double seconds) {
  const double cpu0 = CpuSeconds();
  const auto t0 = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  return 100.0 * (CpuSeconds() - cpu0) / wall;
}

// The real clock, noting when the interpreter thread reads it.
class NotingClock final : public tolp::kernel::Clock {
 public:
  std::int64_t NowMicros() override {
    const std::int64_t now = clock_.NowMicros();
    if (std::this_thread::get_id() != main_) {
      std::lock_guard lock(mutex_);
      readings_.push_back(now);
    }
    return now;
  }
  std::int64_t RealMicrosUntil(std::int64_t clock_us) override {
    return clock_.RealMicrosUntil(clock_us);
  }
  std::vector<std::int64_t> Readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  tolp::kernel::RealClock clock_;
  const std::thread::id main_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::vector<std::int64_t> readings_;
};

std::unique_ptr<std::uint8_t[]> Copy(const tolp::testing::Bytes& bytes) {
  auto data = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  return data;
}

bool Load(tolp::Playback& playback, const tolp::testing::Bytes& file) {
  const int ok = playback.LoadBytes(Copy(file), file.size());
  if (!ok) std::fprintf(stderr, "player_wait_measure: the presentation did not load\n");
  return ok == 1;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: player_wait_measure [--seconds S]\n");
      return 2;
    }
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  tolp::sound::SdlAudioDevice device;

  const int wait_units = static_cast<int>(seconds) + 2;
  const tolp::testing::Bytes timed = tolp::testing::PresentationBuilder()
                                         .Script("tc" + std::to_string(wait_units) + " \\")
                                         .Build();
  // A sound as long as the wait (15600 samples a second), then the channel wait for it.
  const auto samples = static_cast<std::size_t>(15600 * (seconds + 2));
  const tolp::testing::Bytes channel = tolp::testing::PresentationBuilder()
                                           .Script("pc 0,0\npwt 1\n\\")
                                           .Chunk(tolp::testing::SoundArchiveBuilder()
                                                      .Raw(tolp::testing::Bytes(samples, 1))
                                                      .End()
                                                      .Build())
                                           .Build();
  const tolp::testing::Bytes halt = tolp::testing::PresentationBuilder().Script("\\").Build();

  double idle = 0, timed_cpu = 0, channel_cpu = 0;
  {
    tolp::Playback::Settings settings;
    settings.mode = tolp::Playback::Mode::kThreaded;
    settings.platform.audio = &device;
    tolp::Playback playback(settings);
    // The stream running and nothing playing: a halted script.
    if (!Load(playback, halt)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the settling second
    idle = CpuPercentOver(seconds);
    if (!Load(playback, timed)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    timed_cpu = CpuPercentOver(seconds);
    if (!Load(playback, channel)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    channel_cpu = CpuPercentOver(seconds);
  }
  std::printf("player_wait_measure: CPU of one core over %.0f s (SDL audio stream open):\n",
              seconds);
  std::printf("  stream running, nothing playing  %6.2f %%\n", idle);
  std::printf("  timed wait                       %6.2f %%  (%+.2f %% above idle)\n", timed_cpu,
              timed_cpu - idle);
  std::printf("  channel wait                     %6.2f %%  (%+.2f %% above idle)\n", channel_cpu,
              channel_cpu - idle);

  // Wake-up lateness: 1000 waits of one hundredth ("count 100", "t1c"), each ending at a
  // hundredth boundary of the clock; the thread's first reading after a boundary is its wake-up.
  NotingClock clock;
  {
    tolp::Playback::Settings settings;
    settings.mode = tolp::Playback::Mode::kThreaded;
    settings.platform.audio = &device;
    settings.platform.clock = &clock;
    tolp::Playback playback(settings);
    const int waits = static_cast<int>(seconds * 50);
    const tolp::testing::Bytes paced = tolp::testing::PresentationBuilder()
                                           .TimeScale("100")
                                           .Script("tc\n[" + std::to_string(waits) + " t2c\n]\n\\")
                                           .Build();
    if (!Load(playback, paced)) return 1;
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds + 5);
    while (!playback.halted() && Steady::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  const std::vector<std::int64_t> readings = clock.Readings();
  std::vector<double> late_ms;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    const std::int64_t boundary = readings[i] / 10000 * 10000;
    if (readings[i - 1] < boundary && readings[i] >= boundary && readings[i] - boundary < 10000) {
      late_ms.push_back((readings[i] - boundary) / 1000.0);
    }
  }
  std::printf(
      "player_wait_measure: timed-wait wake-up lateness over %zu wake-ups: p50 %.3f ms, "
      "p99 %.3f ms, max %.3f ms\n",
      late_ms.size(), Percentile(late_ms, 50), Percentile(late_ms, 99), Percentile(late_ms, 100));
  return 0;
}
