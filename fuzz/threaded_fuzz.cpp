// Fuzz target: the desktop player's real-time driver and its stop. The input's first two bytes
// choose when the stop comes (up to about 16 ms of real time) and whether a pause (and a key)
// comes before it; the rest is the script of a fixed small presentation, stepped on the driver's
// thread on a virtual clock that its sleeps move on, with the stream pulled by that clock. The
// stop must end the run promptly and leave nothing of the presentation behind.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "engine/kernel/clock.h"
#include "engine/kernel/keyboard.h"
#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/queued_audio_stream.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  if (size < 2 || size - 2 > fuzzing::MaxScriptBytes()) return -1;
  fuzzing::InstallFuzzOptions();
  const fuzzing::Bytes file = fuzzing::SmallPresentation(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("threaded_fuzz_" + std::to_string(getpid()) + ".tlp"))
                                      .string();
  if (!testing::WriteFile(path, file)) return 0;
  kernel::VirtualClock wall;
  sound::CaptureAudioDevice device(wall);
  Playback::Settings settings;
  settings.options = ProcessOptions();
  Playback playback(settings);
  sound::QueuedAudioStream stream(&device, [&wall] { return wall.NowMicros(); });
  RealTimeDriver driver(playback, stream, {});
  driver.SetVirtualWall(&wall);
  if (!driver.Start()) return 0;
  if (!driver.Load(path)) return 0;
  const auto moment = std::chrono::microseconds(static_cast<int>(data[0]) * 64);
  if (data[1] & 1) {
    std::this_thread::sleep_for(moment / 2);
    driver.KeyDown(kernel::kVkSpace, true);
    driver.SetPaused(true);
    std::this_thread::sleep_for(moment / 2);
    if (data[1] & 2) driver.SetPaused(false);
    driver.KeyDown(kernel::kVkSpace, false);
  } else {
    std::this_thread::sleep_for(moment);
  }
  const auto before = std::chrono::steady_clock::now();
  driver.StopRun();
  const auto took = std::chrono::steady_clock::now() - before;
  bool left = false;
  driver.Inspect([&](const Playback& p) {
    const WorkArea& wa = tolp::TestWorkArea(const_cast<Playback&>(p));
    left = wa.file.script_text || wa.run.running.load() != 0;
  });
  if (left || took > std::chrono::seconds(2)) {
    std::fprintf(stderr, "threaded_fuzz: the stop left the run behind or took too long\n");
    std::abort();
  }
  driver.Shutdown();
  return 0;
}
