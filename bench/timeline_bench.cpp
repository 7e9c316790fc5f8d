// The timeline on a 10-minute presentation whose picture changes at every frame (boxes drawn at
// random every 30 ms over a looping sound): the look-ahead's time to its end and its memory, the
// seek latency from the request to the new picture (p50/p99, with and without a look-ahead
// thread running beside it), and what a look-ahead call costs once the end is found.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/runtime/timeline.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

namespace {

using tolp::Playback;
using tolp::Timeline;
using Clock = std::chrono::steady_clock;

const std::vector<std::uint8_t>& TenMinutes() {
  static const std::vector<std::uint8_t> file = [] {
    std::vector<std::int8_t> tone(20000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int8_t>((i * 7) % 120 - 60);
    }
    // 19,990 rounds of 30 ms: 599.7 s, then the halt (the length: a second later).
    return tolp::testing::PresentationBuilder()
        .TimeScale("100")
        .Script(
            "pc 0,0.\ntc\n[19990 =@1,r600\n=@2,r380\n"
            "box@1,@2,@1+39,@2+19,r2,r2,r2,r2\nt3c\n]\n\\\n")
        .Chunk(tolp::testing::SoundArchiveBuilder().RawSigned(tone).End().Build())
        .Build();
  }();
  return file;
}

std::unique_ptr<Playback> Live() {
  auto p = std::make_unique<Playback>(Playback::Settings{});
  const auto& file = TenMinutes();
  auto data = std::make_unique<std::uint8_t[]>(file.size());
  std::memcpy(data.get(), file.data(), file.size());
  p->LoadBytes(std::move(data), file.size());
  return p;
}

std::unique_ptr<Timeline> Loaded() {
  auto t = std::make_unique<Timeline>();
  const auto& file = TenMinutes();
  t->Load(file.data(), file.size(), Timeline::Settings{}, nullptr);
  return t;
}

/// The timeline looked ahead to the end once, shared by the seek benchmarks.
Timeline& WholeTimeline() {
  static std::unique_ptr<Timeline> t = [] {
    auto timeline = Loaded();
    while (timeline->LookAhead(2'000'000)) {
    }
    return timeline;
  }();
  return *t;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

/// Seeks to random moments of the stretch looked ahead (the seek bar's reach), each timed from
/// the request to the frame taken.
void SeekLatencies(benchmark::State& state, Timeline& timeline) {
  auto live = Live();
  tolp::graphics::ShownFrame frame;
  std::mt19937 random(5);
  std::vector<double> ms;
  for (auto _ : state) {
    const std::int64_t t = std::uniform_int_distribution<std::int64_t>(
        0, std::max<std::int64_t>(0, timeline.looked_ahead_us() - 1))(random);
    const auto started = Clock::now();
    timeline.Seek(*live, t, nullptr);
    live->TakeFrame(frame);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    benchmark::DoNotOptimize(frame.indices.data());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.50);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
}

void BM_LookAheadToTheEnd(benchmark::State& state) {
  std::size_t memory = 0, states = 0;
  std::int64_t length = 0;
  for (auto _ : state) {
    auto timeline = Loaded();
    while (timeline->LookAhead(2'000'000)) {
    }
    memory = timeline->memory_bytes();
    states = timeline->state_count();
    length = timeline->length_us();
  }
  state.counters["memory_MB"] = static_cast<double>(memory) / (1 << 20);
  state.counters["states"] = static_cast<double>(states);
  state.counters["length_s"] = static_cast<double>(length) / 1e6;
}
BENCHMARK(BM_LookAheadToTheEnd)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Seek(benchmark::State& state) { SeekLatencies(state, WholeTimeline()); }
BENCHMARK(BM_Seek)->Unit(benchmark::kMillisecond)->Iterations(300);

// The desktop's case: a thread runs the look-ahead on from the middle while the seeks come.
void BM_SeekWhileLookingAhead(benchmark::State& state) {
  auto timeline = Loaded();
  while (timeline->looked_ahead_us() < 300'000'000) timeline->LookAhead(2'000'000);
  std::atomic<bool> stop{false};
  std::thread look([&] {
    while (!stop.load() && timeline->LookAhead(500'000)) {
    }
  });
  SeekLatencies(state, *timeline);
  stop.store(true);
  look.join();
}
BENCHMARK(BM_SeekWhileLookingAhead)->Unit(benchmark::kMillisecond)->Iterations(300);

// Once the end is found a look-ahead call has nothing to do (and the players stop calling it).
void BM_LookAheadAfterTheEnd(benchmark::State& state) {
  Timeline& timeline = WholeTimeline();
  for (auto _ : state) benchmark::DoNotOptimize(timeline.LookAhead(2'000'000));
}
BENCHMARK(BM_LookAheadAfterTheEnd);

}  // namespace
