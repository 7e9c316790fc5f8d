// Measures the desktop player's real-time driver on SDL's audio stream (SDL_AUDIODRIVER=dummy
// unless set): the CPU of the process in a timed wait, a channel wait and paused, each against
// the same process with the stream open after a script's end; the sound
// written ahead of the device (the lead); how far a picture is from the sound that starts with
// it (a frame's hand-over against the device's taking of the sound's first sample); and how
// long a stop takes, in a busy script and inside the skip of a 50 MB block.
//   player_wait_measure [--seconds S] [--stops N]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/diagnostics.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/queued_audio_stream.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace {

using Steady = std::chrono::steady_clock;
using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::SoundArchiveBuilder;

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

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * v.size()))];
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(Steady::now().time_since_epoch()).count();
}

// The SDL device, noting when it takes the first sample of each sound (after silence).
class NotingDevice final : public tolp::kernel::AudioDevice {
 public:
  bool Open(Callback callback) override {
    return sdl_.Open([this, callback](std::int16_t* out, std::size_t count) {
      callback(out, count);
      const double now = NowMs();
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < count; ++i) {
        if (out[i] != 0 && silent_ >= 4410) starts_.push_back(now + i * 1000.0 / 44100);
        silent_ = out[i] == 0 ? silent_ + 1 : 0;
      }
    });
  }
  void Close() override { sdl_.Close(); }
  void SetSounding(Sounding sounding) override { sdl_.SetSounding(std::move(sounding)); }
  void SetHeld(bool held) override { sdl_.SetHeld(held); }
  std::vector<double> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  tolp::sound::SdlAudioDevice sdl_;
  std::mutex mutex_;
  std::vector<double> starts_;
  std::int64_t silent_ = 1 << 20;
};

struct Rig {
  tolp::Playback playback{tolp::Playback::Settings{}};
  NotingDevice device;
  tolp::sound::QueuedAudioStream stream{&device};
  std::mutex mutex;
  std::vector<double> frames;  // when frames were handed over
  tolp::RealTimeDriver driver{playback, stream,
                              [this](const tolp::graphics::ShownFrame&, std::int64_t) {
                                std::lock_guard lock(mutex);
                                frames.push_back(NowMs());
                              }};
};

std::string Write(const std::string& name, const Bytes& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  tolp::testing::WriteFile(path, bytes);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  int stops = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--stops") == 0 && i + 1 < argc) {
      stops = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: player_wait_measure [--seconds S] [--stops N]\n");
      return 2;
    }
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::string tag = std::to_string(getpid());
  const int wait_units = static_cast<int>(seconds) * 3 + 4;
  const std::string timed =
      Write("pwm-timed-" + tag + ".tlp",
            PresentationBuilder().Script("tc" + std::to_string(wait_units) + " \\").Build());
  // A sound as long as the measuring (15600 samples a second), then the channel wait for it.
  const auto samples = static_cast<std::size_t>(15600 * (seconds + 4));
  const std::string channel =
      Write("pwm-channel-" + tag + ".tlp",
            PresentationBuilder()
                .Script("pc 0,0\npwt 1\n\\")
                .Chunk(SoundArchiveBuilder().Raw(Bytes(samples, 1)).End().Build())
                .Build());
  const std::string halt =
      Write("pwm-halt-" + tag + ".tlp", PresentationBuilder().Script("\\").Build());
  // Every half second a sound starts with a picture; both end a quarter of a second later.
  const std::string sync =
      Write("pwm-sync-" + tag + ".tlp",
            PresentationBuilder()
                .TimeScale("100")
                .Script("pa _1,15,15,15 tc [40 pc 0,0 box0,0,9,9,0,0,0,1 t25 "
                        "box0,0,9,9,0,0,0,0 t50c ] \\")
                .Chunk(SoundArchiveBuilder().Raw(Bytes(3900, 40)).End().Build())
                .Build());
  // A busy script, and one whose every turn skips a block of 50 MB.
  const std::string busy =
      Write("pwm-busy-" + tag + ".tlp",
            PresentationBuilder().Script("#1 +@1,1 b 0,0,9,9,1,0,0,0 j1 ").Build());
  // The script runs on past the header's text into the (empty) sound chunk that holds it.
  Bytes skip_file;
  tolp::testing::AppendString(skip_file, "TLP");
  skip_file.resize(8, 0);
  tolp::testing::AppendU16(skip_file, 10);
  tolp::testing::AppendString(skip_file, "TOLP1 1.0\n");
  Bytes chunk = tolp::testing::EmptySoundArchive();
  tolp::testing::AppendString(chunk,
                              "\n.\n.\n.\n[ {=0,1" + std::string(50'000'000, 'x') + "} ] \\");
  tolp::testing::AppendU32(skip_file, static_cast<std::uint32_t>(chunk.size()));
  skip_file.insert(skip_file.end(), chunk.begin(), chunk.end());
  const std::string skip = Write("pwm-skip-" + tag + ".tlp", skip_file);

  Rig rig;
  rig.driver.Start();
  auto load = [&](const std::string& path) {
    if (!rig.driver.Load(path)) {
      std::fprintf(stderr, "player_wait_measure: %s did not load: %s\n", path.c_str(),
                   tolp::kernel::DescribeLoadFailure(rig.playback.load_diagnostic()).c_str());
      std::exit(1);
    }
  };
  const double open = CpuPercentOver(seconds);
  load(halt);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the settling second
  const double ended = CpuPercentOver(seconds);
  load(timed);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double timed_cpu = CpuPercentOver(seconds);
  load(channel);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double channel_cpu = CpuPercentOver(seconds);
  // The lead while the sound plays, sampled every 2 ms for a second after the CPU's window.
  std::vector<double> lead_ms;
  for (int i = 0; i < 500; ++i) {
    lead_ms.push_back((rig.stream.written_end() - rig.stream.taken()) * 1000.0 / 44100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  rig.driver.SetPaused(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double paused_cpu = CpuPercentOver(seconds);
  rig.driver.SetPaused(false);

  std::printf("player_wait_measure: CPU of one core over %.0f s:\n", seconds);
  std::printf("  nothing loaded (no stream)       %6.2f %%\n", open);
  std::printf("  after the end (stream open)      %6.2f %%  (the idle it is measured against)\n",
              ended);
  std::printf("  timed wait                       %6.2f %%  (%+.2f %% above it)\n", timed_cpu,
              timed_cpu - ended);
  std::printf("  channel wait                     %6.2f %%  (%+.2f %% above it)\n", channel_cpu,
              channel_cpu - ended);
  std::printf("  paused                           %6.2f %%  (%+.2f %% above it)\n", paused_cpu,
              paused_cpu - ended);
  std::printf(
      "player_wait_measure: sound written ahead of the device while a sound plays: "
      "min %.1f ms, p50 %.1f ms, max %.1f ms\n",
      Percentile(lead_ms, 0), Percentile(lead_ms, 50), Percentile(lead_ms, 100));

  // Sound against picture: each frame that starts a sound against the sound's first sample.
  {
    std::lock_guard lock(rig.mutex);
    rig.frames.clear();
  }
  const std::size_t starts_before = rig.device.starts().size();
  load(sync);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 40 * 500 + 500));
  std::vector<double> frames;
  {
    std::lock_guard lock(rig.mutex);
    frames = rig.frames;
  }
  std::vector<double> starts = rig.device.starts();
  starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(starts_before));
  std::vector<double> offsets;
  for (const double s : starts) {
    // The frame nearest the sound's start (the erasing frames come 250 ms later).
    double best = 1e9;
    for (const double f : frames) {
      if (std::abs(f - s) < std::abs(best)) best = f - s;
    }
    if (std::abs(best) < 200) offsets.push_back(std::abs(best));
  }
  std::printf(
      "player_wait_measure: picture against its sound over %zu starts: p50 %.2f ms, "
      "p99 %.2f ms, max %.2f ms\n",
      offsets.size(), Percentile(offsets, 50), Percentile(offsets, 99), Percentile(offsets, 100));

  // Stops: the time StopRun takes at a random moment of a run.
  std::mt19937 random(7);
  for (const auto& [name, path] :
       {std::pair{"busy script", busy}, std::pair{"50 MB block skip", skip}}) {
    std::vector<double> stop_ms;
    const int count = path == skip ? std::max(10, stops / 4) : stops;
    for (int i = 0; i < count; ++i) {
      load(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 200));
      const auto t0 = Steady::now();
      rig.driver.StopRun();
      stop_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    }
    std::printf(
        "player_wait_measure: stop in a %s over %d stops: p50 %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        name, count, Percentile(stop_ms, 50), Percentile(stop_ms, 99), Percentile(stop_ms, 100));
  }
  rig.driver.Shutdown();
  for (const std::string& p : {timed, channel, halt, sync, busy, skip}) std::filesystem::remove(p);
  return 0;
}
