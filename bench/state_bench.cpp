// Saved states of the demo at ten moments: the time SaveState and RestoreState take and the
// size of the state. The demo is build/demo.tlp beside this program's folder (or $TOLP_DEMO).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/playback.h"

namespace {

using tolp::Playback;

const std::vector<std::uint8_t>& Demo() {
  static const std::vector<std::uint8_t> demo = [] {
    std::filesystem::path path;
    if (const char* env = std::getenv("TOLP_DEMO")) {
      path = env;
    } else {
      path =
          std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "demo.tlp";
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
  }();
  return demo;
}

std::unique_ptr<Playback> DemoAt(std::int64_t t_us) {
  auto p = std::make_unique<Playback>(Playback::Settings{});
  const auto& demo = Demo();
  auto data = std::make_unique<std::uint8_t[]>(demo.size());
  std::memcpy(data.get(), demo.data(), demo.size());
  if (!p->LoadBytes(std::move(data), demo.size())) return nullptr;
  p->AdvanceTo(t_us);
  return p;
}

// Moment k of ten: 0.55 s apart, from 0.55 s (mid-wait, mid-sound and mid-fade moments of the
// demo among them).
std::int64_t MomentUs(std::int64_t k) { return k * 550'000; }

void BM_SaveState(benchmark::State& state) {
  auto p = DemoAt(MomentUs(state.range(0)));
  if (!p) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> saved = p->SaveState();
    bytes = saved.size();
    benchmark::DoNotOptimize(saved.data());
  }
  state.counters["state_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveState)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);

void BM_RestoreState(benchmark::State& state) {
  auto p = DemoAt(MomentUs(state.range(0)));
  if (!p) {
    state.SkipWithError("the demo was not found (build it, or set TOLP_DEMO)");
    return;
  }
  const std::vector<std::uint8_t> saved = p->SaveState();
  auto target = DemoAt(0);
  std::string error;
  for (auto _ : state) {
    if (!target->RestoreState(saved, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["state_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_RestoreState)->DenseRange(1, 10)->Unit(benchmark::kMicrosecond);

}  // namespace
