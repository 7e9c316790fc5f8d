// The tone beeper.
#include "engine/window/tone_beeper.h"

#include <SDL.h>

#include <QApplication>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/platform/sdl_audio_device.h"

namespace tolp::window {
namespace {
constexpr int kToneRateHz = 44100;
constexpr std::int16_t kToneAmplitude = 6000;
}  // namespace

ToneBeeper::~ToneBeeper() {
  std::lock_guard lock(mutex_);
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
  }
}

bool ToneBeeper::Open() {
  if (device_ != 0) {
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return true;
    // Lost (the server went away, or the subsystem was shut under it): open it again.
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
  }
  sound::QuietStandardError quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kToneRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = nullptr;  // queued
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void ToneBeeper::Beep(int frequency_hz, int duration_ms) {
  if (frequency_hz <= 0 || duration_ms <= 0) return;
  std::lock_guard lock(mutex_);
  const int count = int(std::int64_t(kToneRateHz) * duration_ms / 1000);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
  // A square wave: the sign changes every half period.
  for (int i = 0; i < count; ++i) {
    const std::int64_t half_periods = std::int64_t(i) * frequency_hz * 2 / kToneRateHz;
    samples[std::size_t(i)] = (half_periods % 2 == 0) ? kToneAmplitude : -kToneAmplitude;
  }
  // While a presentation's stream is open the tone joins it: a second device may not open
  // beside it (a sound card without mixing) or may be dropped by the server.
  if (auto* stream = dynamic_cast<sound::SdlAudioDevice*>(kernel::GetAudioDevice())) {
    if (stream->PlayTone(samples)) return;
  }
  if (!Open()) {
    QApplication::beep();
    return;
  }
  SDL_ClearQueuedAudio(device_);
  SDL_QueueAudio(device_, samples.data(), Uint32(samples.size() * sizeof(std::int16_t)));
}

}  // namespace tolp::window
