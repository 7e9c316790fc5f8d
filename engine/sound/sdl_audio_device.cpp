// The SDL2 audio device, with a fallback to the null output when the device goes away.
#include "engine/sound/sdl_audio_device.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <system_error>

#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"

namespace tolp::sound {

SdlAudioDevice::SdlAudioDevice() = default;

SdlAudioDevice::~SdlAudioDevice() { Close(); }

bool SdlAudioDevice::Open(Callback callback) {
  Close();
  std::lock_guard lock(mutex_);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  subsystem_ = true;
  callback_ = std::move(callback);
  simulate_loss_.store(false, std::memory_order_release);

  SDL_AudioSpec want{};
  want.freq = kernel::kOutputRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kBufferSamples;
  want.callback = &SdlAudioDevice::AudioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    callback_ = nullptr;
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  try {
    watch_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
  } catch (const std::system_error&) {
    // The sound plays all the same; only a device lost later goes unnoticed.
    kernel::LogError(kernel::kMsgAudioThreadFailed);
  }
  return true;
}

void SdlAudioDevice::Close() {
  // The watch thread first: it may be switching to the fallback.
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
  std::lock_guard lock(mutex_);
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // waits for a callback in progress
    device_ = 0;
  }
  fallback_.Close();
  fallback_active_.store(false, std::memory_order_release);
  if (subsystem_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
  callback_ = nullptr;
}

void SdlAudioDevice::AudioCallback(void* self, std::uint8_t* stream, int length_bytes) {
  auto* device = static_cast<SdlAudioDevice*>(self);
  // AUDIO_S16SYS mono: two bytes per sample; SDL's buffers are suitably aligned.
  device->callback_(reinterpret_cast<std::int16_t*>(stream),
                    static_cast<std::size_t>(length_bytes) / 2);
}

void SdlAudioDevice::Watch(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, stop, std::chrono::milliseconds(kWatchPeriodMs), [] { return false; }))
        return;
    }
    if (stop.stop_requested()) return;
    bool lost = simulate_loss_.load(std::memory_order_acquire);
    if (!lost) {
      std::lock_guard lock(mutex_);
      lost = device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
    }
    if (lost) {
      FallBack();
      return;
    }
  }
}

void SdlAudioDevice::FallBack() {
  std::lock_guard lock(mutex_);
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  fallback_.Open(callback_);
  fallback_active_.store(true, std::memory_order_release);
}

}  // namespace tolp::sound
