// Speed of `tolp check` on a 64 KB script (target: under 20 ms for the whole command), on a
// presentation that waits for a key for ever (the flash look ends where its run repeats), and
// on the sample corpus (bench/preservation_bench.sh times 1,000 of its files: 1,000 a second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tools/tolp/check.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/pack_build.h"

namespace {

// The command run once an iteration with its report sent to /dev/null (findings, if any, are
// not the measurement): the exit code of the last run.
int TimedChecks(benchmark::State& state, const tolp::tool::CheckOptions& options) {
  std::FILE* saved = stdout;
  stdout = std::fopen("/dev/null", "w");
  int code = 0;
  for (auto _ : state) {
    code = tolp::tool::RunCheck(options);
    benchmark::DoNotOptimize(code);
  }
  std::fclose(stdout);
  stdout = saved;
  return code;
}
int TimedChecks(benchmark::State& state, const std::vector<std::string>& files) {
  tolp::tool::CheckOptions options;
  options.files = files;
  return TimedChecks(state, options);
}

/// A script of about 64,000 bytes made of the statements presentations use: labels and calls,
/// counted, while and repeat loops, blocks, drawing, palettes, sounds, waits and comments.
std::string MakeScript() {
  std::string s = "count 50\ntc\n";
  int n = 0;
  while (s.size() < 63000) {
    const std::string k = std::to_string(n % 256);
    s += "; part " + std::to_string(n) + ": a box, a fade and a sound\n";
    if (n < 256) s += "#" + k + " ";  // jumps and calls reach 256 labels
    s += "=@1,0\n[21\n  tone@1\n  +@1,5\n  t2c\n]\n";
    s += "{=on,1\n  box 0,0,639,399,0,0,0,1\n}else{\n  box 10,10,99,99,0,0,1,0\n}\n";
    s += "=@2,0\n[<@2,10\n  +@2,1\n  mask 0,0,@2*8,399\n  t1c\n]\n";
    s += "[\n  {=kS,1\n    j" + k + "\n  }\n  t1c\n]\n";
    ++n;
  }
  s += "\\\n";
  return s;
}

void BM_CheckScriptAnalysis(benchmark::State& state) {
  const std::string script = MakeScript();
  tolp::tool::ScriptView view;
  view.data = reinterpret_cast<const std::uint8_t*>(script.data());
  view.size = script.size();
  view.text_end = script.size();
  std::size_t findings = 0;
  for (auto _ : state) {
    findings = tolp::tool::CheckScript(view, {}).size();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["script_bytes"] = double(script.size());
  state.counters["findings"] = double(findings);
}
BENCHMARK(BM_CheckScriptAnalysis)->Unit(benchmark::kMillisecond);

// The whole command on a .tlp file: reading, loading, the analysis and the report.
void BM_CheckCommandOnA64KbScript(benchmark::State& state) {
  tolp::testing::TempDir dir;
  const std::string file = dir.File("big.tlp");
  const std::string script = MakeScript();
  tolp::testing::WriteFile(file, tolp::testing::PresentationBuilder().Script(script).Build());
  const int code = TimedChecks(state, {file});
  state.counters["exit_code"] = code;
  state.counters["script_bytes"] = double(script.size());
}
BENCHMARK(BM_CheckCommandOnA64KbScript)->Unit(benchmark::kMillisecond);

// A picture, then a loop that polls the Space key 100 times a second and never gets it: the
// flash look would follow it to 600 s of script time.
void BM_CheckCommandOnAKeyWait(benchmark::State& state) {
  tolp::testing::TempDir dir;
  const std::string file = dir.File("key.tlp");
  tolp::testing::WriteFile(file,
                           tolp::testing::PresentationBuilder()
                               .TimeScale("100")
                               .Script("box 0,0,319,199,0,0,0,1\n[\n{=kS,1\nj1\n}\nt1c\n]\n#1 \\\n")
                               .Build());
  const int code = TimedChecks(state, {file});
  state.counters["exit_code"] = code;
}
BENCHMARK(BM_CheckCommandOnAKeyWait)->Unit(benchmark::kMillisecond);

// Every presentation of examples/corpus, packed once, checked as `check --json` checks a list.
void BM_CheckCommandOnTheCorpus(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path corpus = fs::path(__FILE__).parent_path().parent_path() / "examples" / "corpus";
  tolp::testing::TempDir dir;
  tolp::tool::CheckOptions options;
  options.json = true;
  std::error_code ec;
  for (const fs::directory_entry& source : fs::directory_iterator(corpus, ec)) {
    if (!source.is_directory()) continue;
    std::vector<std::uint8_t> built;
    tolp::tool::PackReport report;
    tolp::tool::PackError error;
    if (!tolp::tool::BuildPresentation(source.path().string(), built, report, error)) continue;
    options.files.push_back(dir.File(source.path().filename().string() + ".tlp"));
    tolp::testing::WriteFile(options.files.back(), built);
  }
  if (options.files.empty()) {
    state.SkipWithError("no corpus under examples/corpus");
    return;
  }
  const int code = TimedChecks(state, options);
  state.counters["files"] = double(options.files.size());
  state.counters["files_per_second"] = benchmark::Counter(
      double(options.files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["exit_code"] = code;
}
BENCHMARK(BM_CheckCommandOnTheCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
