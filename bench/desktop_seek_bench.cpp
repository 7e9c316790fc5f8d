// Seek latency of the desktop player: a 10-minute presentation whose picture changes at every
// frame, in an engine window on Qt's offscreen platform, sought to random moments; each seek is
// timed from the request to its frame reaching the window (the GUI thread). Reported: p50, p99
// and the longest, paused and while playing, and how long the look-ahead took to find the end.
// Then seeks 5 minutes beyond the look-ahead (each after a key at the start sent it back there):
// how long the call keeps the GUI thread (call_*), and how long until the frame is shown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/key_press.h"
#include "engine/runtime/session.h"
#include "engine/sound/null_audio_device.h"
#include "engine/window/engine_window.h"
#include "engine/window/exports.h"
#include "engine/window/time_travel.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/test_platform.h"

namespace {

using namespace tolp;
using namespace tolp::window;

// 30,000 passes of 2 hundredths: 600 s. Each pass moves a bar by 4 pixels (wrapping at the
// edge) and changes the colour of a box, so every frame of the renderer's 30 a second differs.
constexpr char kTenMinutes[] =
    "pa _1,15,0,0\npa _2,0,15,0\npa _3,0,0,15\n=@3,0\n=@4,0\ntc\n"
    "[30000\nbox@3,300,@3+3,349,0,0,0,1\n+@3,4\n{>@3,636 =@3,0\nbox0,300,639,349,0,0,0,0\n}\n"
    "+@4,1\n{>@4,2 =@4,0\n}\n{=@4,0 box0,0,99,99,0,0,0,1\n}\n{=@4,1 box0,0,99,99,0,0,1,0\n}\n"
    "{=@4,2 box0,0,99,99,0,0,1,1\n}\nt2c\n]\n\\\n";

QApplication& App() {
  static int argc = 1;
  static char name[] = "desktop_seek_bench";
  static char* argv[] = {name, nullptr};
  static testing::TempDir config;
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
    return new QApplication(argc, argv);
  }();
  return *app;
}

bool Until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

struct Window {
  sound::NullAudioDevice audio;
  std::unique_ptr<QWidget> parent;
  EngineWindow* engine = nullptr;
  testing::TempDir dir;
  double look_ahead_s = 0;
  std::int64_t length_us = -1;

  bool Open() {
    App();
    testing::Platform().SetAudioDevice(&audio);
    if (REGISTERCLASS(reinterpret_cast<std::intptr_t>(&App())) == 0) return false;
    parent = std::make_unique<QWidget>();
    parent->resize(640, 400);
    engine = reinterpret_cast<EngineWindow*>(
        CREATEWINDOW(reinterpret_cast<std::intptr_t>(parent.get()), 0, 0, 640, 400));
    parent->show();
    const std::string path = dir.File("ten-minutes.tlp");
    testing::WriteFile(path,
                       testing::PresentationBuilder().TimeScale("100").Script(kTenMinutes).Build());
    if (!engine || !engine->Load(path)) return false;
    QElapsedTimer timer;
    timer.start();
    TimeTravel* travel = engine->time_travel();
    if (!Until([&] { return travel->length_us() >= 0; }, 600'000)) return false;
    look_ahead_s = double(timer.elapsed()) / 1000;
    length_us = travel->length_us();
    return true;
  }
  ~Window() {
    parent.reset();
    testing::Platform().SetAudioDevice(nullptr);
  }
};

Window& Shared() {
  static Window* w = [] {
    auto* window = new Window;
    if (!window->Open()) window->engine = nullptr;
    return window;
  }();
  return *w;
}

void Seeks(benchmark::State& state, bool paused) {
  Window& w = Shared();
  if (!w.engine) {
    state.SkipWithError("the presentation did not load or its end was not found");
    return;
  }
  if (w.engine->paused() != paused) w.engine->TogglePause();
  std::mt19937_64 random(paused ? 7 : 11);
  std::uniform_int_distribution<std::int64_t> any(0, w.length_us - 1);
  std::vector<double> ms;
  for (auto _ : state) {
    const std::int64_t t = any(random);
    const Frame* before = w.engine->shown_frame();
    const auto start = std::chrono::steady_clock::now();
    w.engine->SeekTo(t);
    // The seek's whole frame reaches the window through a queued call.
    Until([&] { return w.engine->shown_frame() != before; }, 5000);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["length_s"] = double(w.length_us) / 1e6;
  state.counters["look_ahead_s"] = w.look_ahead_s;
  state.counters["states"] = double(w.engine->time_travel()->timeline()->state_count());
  state.counters["states_MB"] = double(w.engine->time_travel()->timeline()->memory_bytes()) / 1e6;
}

void BM_SeekBeyondTheLookAhead(benchmark::State& state) {
  Window& w = Shared();
  if (!w.engine) {
    state.SkipWithError("the presentation did not load or its end was not found");
    return;
  }
  if (!w.engine->paused()) w.engine->TogglePause();
  TimeTravel* travel = w.engine->time_travel();
  std::vector<double> call_ms, ms, beyond_s;
  std::int64_t serial = 0;
  for (auto _ : state) {
    // A key near the start: the look-ahead starts again from there.
    Session session = travel->CurrentSession();
    KeyPress key;
    ParseKeyName("space", key);
    key.at_us = 100'000 + 1000 * (++serial % 50);
    key.hold_us = 100'000;
    session.keys = {key};
    std::string why;
    if (!travel->ReplaySession(session, 0, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    Until([&] { return !travel->seeking(); }, 60'000);
    const std::int64_t looked = travel->looked_ahead_us();
    const std::int64_t t = std::min(w.length_us - 1'000'000, looked + 300'000'000);
    beyond_s.push_back(double(t - looked) / 1e6);
    const Frame* before = w.engine->shown_frame();
    const auto start = std::chrono::steady_clock::now();
    w.engine->SeekTo(t);
    call_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    Until([&] { return !travel->seeking() && w.engine->shown_frame() != before; }, 60'000);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  state.counters["call_p50_ms"] = Percentile(call_ms, 0.5);
  state.counters["call_p99_ms"] = Percentile(call_ms, 0.99);
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["beyond_s_p50"] = Percentile(beyond_s, 0.5);
}

void BM_SeekPaused(benchmark::State& state) { Seeks(state, true); }
void BM_SeekPlaying(benchmark::State& state) { Seeks(state, false); }

BENCHMARK(BM_SeekPaused)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekPlaying)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekBeyondTheLookAhead)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
