// Fuzz target: the threaded run and its stop. The input's first two bytes choose when the stop
// comes (up to about 16 ms of real time, on a clock 1000 times faster) and whether a pause comes
// before it; the rest is the script of a fixed small presentation, run on the interpreter thread
// with the null audio output mixing on its own. The stop must end the thread within its bound
// and leave nothing of the presentation behind.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"
#include "engine/sound/null_audio_device.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/playback_access.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  if (size < 2 || size - 2 > fuzzing::MaxScriptBytes()) return -1;
  fuzzing::InstallFuzzOptions();
  const fuzzing::Bytes file = fuzzing::SmallPresentation(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  static sound::NullAudioDevice device;
  Playback::Settings settings;
  settings.mode = Playback::Mode::kThreaded;
  settings.speed = 1000;
  settings.options = ProcessOptions();
  settings.platform.audio = &device;
  Playback playback(settings);
  if (!playback.LoadBytes(fuzzing::CopyExact(file.data(), file.size()), file.size())) return 0;
  const auto moment = std::chrono::microseconds(static_cast<int>(data[0]) * 64);
  if (data[1] & 1) {
    std::this_thread::sleep_for(moment / 2);
    playback.SetPaused(true);
    std::this_thread::sleep_for(moment / 2);
    if (data[1] & 2) playback.SetPaused(false);
  } else {
    std::this_thread::sleep_for(moment);
  }
  playback.Stop();
  WorkArea& wa = tolp::TestWorkArea(playback);
  if (wa.run.abandoned_threads.load() != 0 || wa.run.thread || wa.file.script_text ||
      wa.run.running.load() != 0) {
    std::fprintf(stderr, "threaded_fuzz: the stop left the run behind\n");
    std::abort();
  }
  return 0;
}
