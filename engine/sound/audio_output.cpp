// The audio output: opens the platform's device (or the null output) with the mixing pass as
// its pull callback, closes it, and opens and closes sound for a run.
#include "engine/sound/audio_output.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/exclusive_section.h"
#include "engine/sound/mixer.h"
#ifndef TOLP_NO_THREADS
#include "engine/sound/null_audio_device.h"
#endif

namespace tolp::sound {
namespace {

std::mutex g_output_mutex;                     // serialises OpenAudio and CloseAudio
kernel::AudioDevice* g_open_device = nullptr;  // the device whose stream runs; null when closed
bool g_on_null = false;
std::atomic<bool> g_held{false};

#ifndef TOLP_NO_THREADS
NullAudioDevice& NullOutput() {
  static NullAudioDevice device;
  return device;
}
#endif

void CloseLocked() {
  if (g_open_device) g_open_device->Close();
  g_open_device = nullptr;
  g_on_null = false;
}

}  // namespace

void AudioEvent(std::int16_t* samples, std::size_t count) {
  if (g_held.load(std::memory_order_acquire)) {
    std::fill(samples, samples + count, std::int16_t{0});
    return;
  }
  std::lock_guard section(kernel::ExclusiveSection());
  MixChannels(samples, count);
}

void HoldMixing(bool held) { g_held.store(held, std::memory_order_release); }

int InitSound() {
  OpenChannels();
  return OpenAudio();
}

void TermSound() {
  CloseAudio();
  CloseChannels();
}

int OpenAudio() {
  std::lock_guard lock(g_output_mutex);
  CloseLocked();
  kernel::AudioDevice* device = kernel::GetAudioDevice();
  if (device && device->Open(AudioEvent)) {
    g_open_device = device;
    return 1;
  }
  // Without a device the null output keeps the channels moving, so sounds end and waits end.
  // As with a device that fails to open, there is no settling wait.
#ifndef TOLP_NO_THREADS
  if (NullOutput().Open(AudioEvent)) {
    g_open_device = &NullOutput();
    g_on_null = true;
  }
#endif
  return 0;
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
