// Fuzz target: the live key path. The input's first bytes are key events (a key, when, how long),
// the rest the script of a fixed small presentation; the run is stepped on the virtual clock with
// the window active, so every key test meets keys pressed, held and released at chosen moments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/kernel/keyboard.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/options.h"
#include "engine/runtime/playback.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/playback_access.h"

namespace {

// The keys the key test reads: Space, Enter, Tab, F1-F10, letters and digits.
tolp::KeyEvent KeyFrom(std::uint8_t which, std::uint8_t when, std::uint8_t hold) {
  tolp::KeyEvent k;
  k.at_us = static_cast<std::int64_t>(when) * 10000;  // up to 2.55 s
  k.hold_us = 1 + static_cast<std::int64_t>(hold) * 1000;
  const int n = which % 49;
  if (n == 0)
    k.virtual_key = tolp::kernel::kVkSpace;
  else if (n == 1)
    k.virtual_key = tolp::kernel::kVkEnter;
  else if (n == 2)
    k.virtual_key = tolp::kernel::kVkTab;
  else if (n < 12)
    k.virtual_key = tolp::kernel::kVkF1 + (n - 3);
  else if (n == 12)
    k.virtual_key = tolp::kernel::kVkF10;
  else if (n < 39)
    k.character = static_cast<unsigned char>('a' + (n - 13));
  else
    k.character = static_cast<unsigned char>('0' + (n - 39));
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  if (size < 1) return -1;
  const std::size_t events = std::min<std::size_t>(data[0] % 9, (size - 1) / 3);
  const std::size_t script_at = 1 + 3 * events;
  if (size - script_at > fuzzing::MaxScriptBytes()) return -1;
  fuzzing::InstallFuzzOptions();
  const fuzzing::Bytes file = fuzzing::SmallPresentation(
      std::string_view(reinterpret_cast<const char*>(data + script_at), size - script_at));
  Playback::Settings settings;
  settings.options = ProcessOptions();
  Playback playback(settings);
  for (std::size_t i = 0; i < events; ++i) {
    playback.ScheduleKey(KeyFrom(data[1 + 3 * i], data[2 + 3 * i], data[3 + 3 * i]));
  }
  if (!playback.LoadBytes(fuzzing::CopyExact(file.data(), file.size()), file.size())) return 0;
  std::uint64_t steps = 0;
  graphics::ShownFrame frame;
  for (std::int64_t t = 0; t <= 3'000'000 && steps < 3000 && !playback.ended(); t += 10000) {
    steps += playback.AdvanceTo(t, 3000 - steps);
    fuzzing::CheckInterpreterState(tolp::TestWorkArea(playback), true);
    playback.TakeFrame(frame);
    playback.TakeAudio();
  }
  return 0;
}
