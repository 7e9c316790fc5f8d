// The costliest inputs the format allows, in real time: a 50 MB block skip, 4,096 full-canvas
// image records (loaded, then every image drawn), 4,096 images whose codes run on to the end of
// their chunk, and a 30 M designator key test; and how soon a stop ends the long scans (a stop
// requested from another thread mid-statement).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/runtime/scan_stop.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/hostile_files.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockBytes = 50'000'000;
constexpr std::size_t kDesignators = 30'000'000;

// One statement of `text` (the whole file), from its start, per iteration.
void RunOneStatement(benchmark::State& st, const std::string& text) {
  ScriptRunner run;
  run.UseText(text);
  run.wa().interp.stop_checks = 0;  // the label scan of the load asked too
  for (auto _ : st) {
    run.wa().interp.script_cursor = 0;
    run.Step();
    benchmark::DoNotOptimize(run.wa().interp.script_cursor);
  }
  st.counters["stop_checks"] =
      static_cast<double>(run.wa().interp.stop_checks) / static_cast<double>(st.iterations());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_BlockSkip50MB(benchmark::State& st) {
  RunOneStatement(st, testing::LongBlockSkip(kBlockBytes));
}
BENCHMARK(BM_BlockSkip50MB)->Unit(benchmark::kMillisecond);

void BM_KeyTest30MDesignators(benchmark::State& st) {
  RunOneStatement(st, testing::LongDesignatorRun(kDesignators));
}
BENCHMARK(BM_KeyTest30MDesignators)->Unit(benchmark::kMillisecond);

// The load of 4,096 empty full-canvas records (the pixels wait for the draws), and the run that
// draws every image once through the cache.
void BM_FullCanvasRecords4096(benchmark::State& st) {
  const testing::Bytes file = testing::ManyFullCanvasImages(4096);
  const bool draw = st.range(0) != 0;
  for (auto _ : st) {
    ScriptRunner run;
    if (!run.Load(file)) {
      st.SkipWithError("the file does not load");
      return;
    }
    if (draw) run.Run();
    benchmark::DoNotOptimize(run.wa().graphics.images.cached_bytes);
  }
  st.SetLabel(draw ? "load and draw all" : "load");
}
BENCHMARK(BM_FullCanvasRecords4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 4,095 one-code records without an end code, then 65,000 bytes of codes: every image's
// decoding runs on to the end of the chunk. The load follows the latches of all of them.
void BM_RunOnCodes4096(benchmark::State& st) {
  testing::GraphicsArchiveBuilder archive;
  for (int i = 0; i < 4095; ++i) archive.Image(0, 0, 9, 79, std::vector<std::uint8_t>{0x33});
  archive.Image(0, 0, 79, 479, std::vector<std::uint8_t>(65'000, 0x3F));
  const testing::Bytes file =
      testing::PresentationBuilder().Script("\\").Chunk(archive.Build()).Build();
  for (auto _ : st) {
    ScriptRunner run;
    if (!run.Load(file)) {
      st.SkipWithError("the file does not load");
      return;
    }
    st.counters["codes_followed"] = static_cast<double>(run.wa().graphics.decoder.codes_followed);
  }
  st.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_RunOnCodes4096)->Unit(benchmark::kMillisecond);

// A statement scanning on another thread; the stop is requested 5 ms into it. Reports the time
// from the request to the statement's end.
void StopLatency(benchmark::State& st, const std::string& text) {
  double worst_ms = 0;
  for (auto _ : st) {
    ScriptRunner run;
    run.UseText(text);
    Clock::time_point requested;
    std::thread scan([&] { run.Step(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    requested = Clock::now();
    run.RequestStop();
    scan.join();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
    st.SetIterationTime(ms / 1000.0);
    worst_ms = std::max(worst_ms, ms);
  }
  st.counters["worst_ms"] = worst_ms;
}

void BM_StopLatencyBlockSkip(benchmark::State& st) {
  StopLatency(st, testing::LongBlockSkip(kBlockBytes * 4));
}
BENCHMARK(BM_StopLatencyBlockSkip)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_StopLatencyKeyTest(benchmark::State& st) {
  StopLatency(st, testing::LongDesignatorRun(kDesignators * 4));
}
BENCHMARK(BM_StopLatencyKeyTest)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolp
