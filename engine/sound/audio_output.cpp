// The audio output: opens the installed device (or the null output) with the mixing pass as its
// pull callback, and closes it.
#include "engine/sound/audio_output.h"

#include <mutex>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/exclusive_section.h"
#include "engine/sound/mixer.h"
#include "engine/sound/null_audio_device.h"

namespace tolp::sound {
namespace {

constexpr std::uint32_t kSettleDelayMs = 1000;

std::mutex g_output_mutex;                     // serialises OpenAudio and CloseAudio
kernel::AudioDevice* g_open_device = nullptr;  // the device whose stream runs; null when closed
bool g_on_null = false;

NullAudioDevice& NullOutput() {
  static NullAudioDevice device;
  return device;
}

void CloseLocked() {
  if (g_open_device) g_open_device->Close();
  g_open_device = nullptr;
  g_on_null = false;
}

}  // namespace

void AudioEvent(std::int16_t* samples, std::size_t count) {
  std::lock_guard section(kernel::ExclusiveSection());
  MixChannels(samples, count);
}

int OpenAudio() {
  {
    std::lock_guard lock(g_output_mutex);
    CloseLocked();
    kernel::AudioDevice* device = kernel::GetAudioDevice();
    if (!device || !device->Open(AudioEvent)) {
      // Without a device the null output keeps the channels moving, so sounds end and waits
      // end. As with a device that fails to open, there is no settling wait.
      NullOutput().Open(AudioEvent);
      g_open_device = &NullOutput();
      g_on_null = true;
      return 0;
    }
    g_open_device = device;
  }
  // The stream has started (its first buffers are silence); give it a second to settle.
  kernel::GetClock().Sleep(kSettleDelayMs);
  return 1;
}

int CloseAudio() {
  std::lock_guard lock(g_output_mutex);
  CloseLocked();
  return 1;
}

bool AudioOnNullOutput() {
  std::lock_guard lock(g_output_mutex);
  return g_on_null;
}

}  // namespace tolp::sound
