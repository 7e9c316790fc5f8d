// Sessions and state files: the time to write and read a session of N keys (an hour's playing
// is a few thousand), and to wrap and unwrap a saved run of 1 MiB as a state file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/session.h"

namespace {

// Builds the same session for a given key count on each call, so runs can be compared; the key
// names cycle space, f4, q.
tolp::Session SessionOf(int keys) {
  tolp::Session s;
  s.file_name = "demo.tlp";
  s.script_options = {"-a1", "-x"};
  s.position_us = 3'600'000'000;
  for (int i = 0; i < keys; ++i) {
    tolp::KeyPress k;
    tolp::ParseKeyName(i % 3 == 0 ? "space" : i % 3 == 1 ? "f4" : "q", k);
    // The 64-bit multiply matters: key 9,999 falls at 7,310,558,888 us, beyond a 32-bit int.
    k.at_us = std::int64_t{i} * 731'129 + 17;
    // Holds run from 80,000 to 89,998 us, shorter than the 731,129 us between presses, so no two
    // keys overlap.
    k.hold_us = 80'000 + i % 9'999;
    s.keys.push_back(k);
  }
  return s;
}

void BM_WriteSession(benchmark::State& state) {
  // Built before the loop, so only the writing is timed.
  const tolp::Session session = SessionOf(static_cast<int>(state.range(0)));
  std::string text;
  for (auto _ : state) {
    tolp::WriteSession(session, text, nullptr);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_WriteSession)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_ReadSession(benchmark::State& state) {
  std::string text;
  tolp::WriteSession(SessionOf(static_cast<int>(state.range(0))), text, nullptr);
  for (auto _ : state) {
    // A fresh session each pass keeps earlier keys out; its construction and destruction are timed
    // too.
    tolp::Session read;
    if (!tolp::ReadSession(text, read, nullptr)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(read.keys.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSession)->Arg(100)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_StateFileRoundTrip(benchmark::State& state) {
  const tolp::Session session = SessionOf(1'000);
  std::vector<std::uint8_t> run(std::size_t{1} << 20);
  // The product is shifted before the cast keeps its low byte: 0, 16, 32, 49 and so on, repeating
  // every 2,048 bytes.
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(i * 131 >> 3);
  std::vector<std::uint8_t> file;
  for (auto _ : state) {
    tolp::WriteStateFile(session, run, file, nullptr);
    tolp::StateFile read;
    if (!tolp::ReadStateFile(file, read, nullptr)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(read.state.data());
  }
  // Each round trip counts the wrapped file's size once, though it is both written and read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_StateFileRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
