// Interpreter throughput: statements per second of ExecuteStatement on a mix of assignments,
// arithmetic, loops, jumps and conditions, compared with a plain NextChar scan of the same
// text; and the label scan over a 16 MiB file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/runtime/loader.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::ScriptRunner;

// One pass of straight-line text: every byte is read once per pass (a loop of one pass, blocks
// whose else part is skipped raw, a jump forward), then "j0" goes back to the start.
std::string StraightLineScript(int blocks, int* statements_per_pass) {
  std::string s = "#0\n";
  int statements = 1;
  for (int b = 1; b <= blocks; ++b) {
    s += "=@1,5 +@2,@1 -@3,2 *@4,3 /@5,2 %@6,3 &@7,255 |@8,1 ^@9,3\n";
    s += "[1 +@10,1 ] {=@1,5 +@11,1 }else{ +@12,1 } {!@1,5 +@13,1 }else{ +@14,1 }\n";
    s += "=@20,@2*3+-7 j=@1,5," + std::to_string(b) + " #" + std::to_string(b) + "\n";
    // 9 arithmetic, loop open + add + close, block + add + end (else skipped), block + skip +
    // else add + end, assignment, jump, label.
    statements += 9 + 3 + 3 + 3 + 1 + 1 + 1;
  }
  s += "j0";
  statements += 1;
  if (statements_per_pass) *statements_per_pass = statements;
  return s;
}

// Loops that really iterate: counted, while and repeat loops with conditions inside.
const char kLoopMix[] =
    "#0 =@1,0 =@4,0\n"
    "[50 +@1,1 *@3,3 &@3,1023 {>@1,25 -@2,1 }else{ +@2,2 } j=@1,1000,9 ]\n"
    "[<@4,20 +@4,1 ^@5,@4 ] =@4,0\n"
    "[ +@4,1 |@6,@4 ]>=@4,10\n"
    "%@2,7 call5 j0\n"
    "#5 /@6,3 re\n"
    "#9 \\";

void BM_ExecuteStatementLoopMix(benchmark::State& state) {
  ScriptRunner run;
  run.UseText(kLoopMix);
  WorkArea& wa = run.wa();
  for (auto _ : state) ExecuteStatement(wa);
  benchmark::DoNotOptimize(wa.interp.variables[2]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("items = statements");
}
BENCHMARK(BM_ExecuteStatementLoopMix);

double ScanPassSeconds(WorkArea& wa) {
  double best = 1e9;
  for (int round = 0; round < 50; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    wa.interp.script_cursor = 0;
    std::uint32_t sum = 0;
    while (std::uint8_t c = NextChar(wa)) sum += c;
    benchmark::DoNotOptimize(sum);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

double ExecutePassSeconds(WorkArea& wa, int per_pass) {
  double best = 1e9;
  for (int round = 0; round < 50; ++round) {
    wa.interp.script_cursor = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < per_pass; ++i) ExecuteStatement(wa);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void BM_ExecuteStatementStraightLine(benchmark::State& state) {
  int per_pass = 0;
  ScriptRunner run;
  run.UseText(StraightLineScript(200, &per_pass));
  WorkArea& wa = run.wa();
  // The best pass against the best scan of the same bytes, each over 50 rounds.
  const double scan_s = ScanPassSeconds(wa);
  const double pass_s = ExecutePassSeconds(wa, per_pass);
  wa.interp.script_cursor = 0;
  for (auto _ : state) {
    for (int i = 0; i < per_pass; ++i) ExecuteStatement(wa);
  }
  benchmark::DoNotOptimize(wa.interp.variables[2]);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * per_pass);
  state.counters["scan_us"] = scan_s * 1e6;
  state.counters["pass_us"] = pass_s * 1e6;
  state.counters["pass_over_scan"] = pass_s / scan_s;
  state.SetLabel("statements/pass=" + std::to_string(per_pass) +
                 " bytes/pass=" + std::to_string(wa.file.script_length));
}
BENCHMARK(BM_ExecuteStatementStraightLine);

void BM_NextCharScan(benchmark::State& state) {
  ScriptRunner run;
  run.UseText(StraightLineScript(200, nullptr));
  WorkArea& wa = run.wa();
  for (auto _ : state) {
    wa.interp.script_cursor = 0;
    std::uint32_t sum = 0;
    while (std::uint8_t c = NextChar(wa)) sum += c;
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(wa.file.script_length));
}
BENCHMARK(BM_NextCharScan);

std::string SixteenMiBScript() {
  std::string s;
  s.reserve(16u << 20);
  int label = 0;
  while (s.size() < (16u << 20)) {
    s += "#" + std::to_string(label++ % 1024) + " =@1,@2*3+4 ; a comment with some words\n";
    s += "[10 +@1,1 ] {=@1,2 j5 }else{ call7 } tc1 : another comment\n";
    s += "box 0,0,639,399,1,0,1,0 pa 3 d 12,4,100 pc 3,2.\n";
  }
  s.resize(16u << 20);
  return s;
}

void BM_BuildLabelTable16MiB(benchmark::State& state) {
  ScriptRunner run;
  run.UseText(SixteenMiBScript());
  WorkArea& wa = run.wa();
  for (auto _ : state) {
    BuildLabelTable(wa);
    benchmark::DoNotOptimize(wa.interp.label_table[5]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(wa.file.script_length));
}
BENCHMARK(BM_BuildLabelTable16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolp
