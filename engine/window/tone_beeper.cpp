// The tone beeper.
#include "engine/window/tone_beeper.h"

#include <SDL.h>

#include <QApplication>
#include <vector>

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
  if (tried_) return device_ != 0;
  tried_ = true;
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
  if (!Open()) {
    QApplication::beep();
    return;
  }
  const int count = int(std::int64_t(kToneRateHz) * duration_ms / 1000);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
  // A square wave: the sign changes every half period.
  for (int i = 0; i < count; ++i) {
    const std::int64_t half_periods = std::int64_t(i) * frequency_hz * 2 / kToneRateHz;
    samples[std::size_t(i)] = (half_periods % 2 == 0) ? kToneAmplitude : -kToneAmplitude;
  }
  SDL_ClearQueuedAudio(device_);
  SDL_QueueAudio(device_, samples.data(), Uint32(samples.size() * sizeof(std::int16_t)));
}

}  // namespace tolp::window
