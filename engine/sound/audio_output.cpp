// The audio output: opens the platform's device (or the null output) with the mixing pass as
// its pull callback, closes it, and opens and closes sound for a run.
#include "engine/sound/audio_output.h"

#include <cstring>

#ifndef TOLP_NO_THREADS
#include "engine/sound/null_audio_device.h"
#endif

namespace tolp::sound {
namespace {

void CloseLocked(Mixer& mixer, AudioOutput& output) {
  if (output.open_device) {
    SetChannelStartListener(mixer, nullptr, nullptr);
    output.open_device->Close();
  }
  output.open_device = nullptr;
  output.on_null = false;
}

void OnSoundStarted(void* device) { static_cast<kernel::AudioDevice*>(device)->SoundStarted(); }

// The stream's pull callback and the probe a resting device asks, then the open.
bool OpenOn(Mixer& mixer, AudioOutput& output, kernel::AudioDevice& device) {
  device.SetSounding([&mixer] { return PlayingChannels(mixer) != 0; });
  if (!device.Open([&mixer, &output](std::int16_t* samples, std::size_t count) {
        AudioEvent(mixer, output, samples, count);
      })) {
    return false;
  }
  output.open_device = &device;
  if (output.held.load(std::memory_order_acquire)) device.SetHeld(true);
  SetChannelStartListener(mixer, &OnSoundStarted, &device);
  return true;
}

}  // namespace

AudioOutput::AudioOutput() = default;
AudioOutput::~AudioOutput() = default;

void AudioEvent(Mixer& mixer, AudioOutput& output, std::int16_t* samples, std::size_t count) {
  if (output.held.load(std::memory_order_acquire)) {
    std::memset(samples, 0, count * sizeof(std::int16_t));
    return;
  }
  std::lock_guard section(*mixer.section);
  MixChannels(mixer, samples, count);
}

void HoldMixing(AudioOutput& output, bool held) {
  std::lock_guard lock(output.mutex);
  output.held.store(held, std::memory_order_release);
  if (output.open_device) output.open_device->SetHeld(held);
}

int InitSound(Mixer& mixer, AudioOutput& output, kernel::AudioDevice* device) {
  OpenChannels(mixer);
  return OpenAudio(mixer, output, device);
}

void TermSound(Mixer& mixer, AudioOutput& output) {
  CloseAudio(mixer, output);
  CloseChannels(mixer);
}

int OpenAudio(Mixer& mixer, AudioOutput& output, kernel::AudioDevice* device) {
  std::lock_guard lock(output.mutex);
  CloseLocked(mixer, output);
  if (device && OpenOn(mixer, output, *device)) return 1;
    // Without a device the null output keeps the channels moving, so sounds end and waits end.
    // As with a device that fails to open, there is no settling wait.
#ifndef TOLP_NO_THREADS
  if (!output.null_output) output.null_output = std::make_unique<NullAudioDevice>();
  if (OpenOn(mixer, output, *output.null_output)) output.on_null = true;
#endif
  return 0;
}

int CloseAudio(Mixer& mixer, AudioOutput& output) {
  std::lock_guard lock(output.mutex);
  CloseLocked(mixer, output);
  return 1;
}

bool AudioOnNullOutput(AudioOutput& output) {
  std::lock_guard lock(output.mutex);
  return output.on_null;
}

}  // namespace tolp::sound
