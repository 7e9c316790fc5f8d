// The SDL2 audio device, with a fallback to the null output when the device goes away, the
// stream paused while nothing plays, and the gain stage and tones after the mixing.
#include "engine/platform/sdl_audio_device.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>

#include "engine/kernel/error_log.h"
#include "engine/kernel/messages.h"
#include "engine/sound/mixer.h"

namespace tolp::sound {
namespace {

void SayNoDevice(std::once_flag& said) {
  std::call_once(said,
                 [] { std::fputs("tolp: no sound device; playing without sound\n", stderr); });
}

}  // namespace

QuietStandardError::QuietStandardError() {
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

QuietStandardError::~QuietStandardError() {
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

SdlAudioDevice::SdlAudioDevice() = default;

SdlAudioDevice::~SdlAudioDevice() { Close(); }

bool SdlAudioDevice::Open(Callback callback) {
  Close();
  std::lock_guard lock(mutex_);
  SDL_AudioSpec want{};
  want.freq = kernel::kOutputRateHz;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = kBufferSamples;
  want.callback = &SdlAudioDevice::AudioCallback;
  want.userdata = this;
  SDL_AudioSpec have{};
  {
    QuietStandardError quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      subsystem_ = true;
      callback_ = std::move(callback);
      // No changes allowed: SDL converts to whatever the hardware takes.
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
  }
  if (device_ == 0) {
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    callback_ = nullptr;
    SayNoDevice(no_device_said_);
    return false;
  }
  simulate_loss_.store(false, std::memory_order_release);
  pulled_.store(0, std::memory_order_release);
  SetRunning(true);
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
  running_.store(false, std::memory_order_release);
  held_ = false;  // a stream opened later starts running
  fallback_.Close();
  fallback_active_.store(false, std::memory_order_release);
  if (subsystem_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }
  callback_ = nullptr;
  {
    std::lock_guard tone_lock(tone_mutex_);
    tone_.clear();
    tone_position_ = 0;
    tone_active_.store(false, std::memory_order_release);
  }
}

void SdlAudioDevice::SetRunning(bool running) {
  if (device_ == 0 || running_.load(std::memory_order_acquire) == running) return;
  SDL_PauseAudioDevice(device_, running ? 0 : 1);
  running_.store(running, std::memory_order_release);
}

void SdlAudioDevice::SetHeld(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  if (held && !tone_active_.load(std::memory_order_acquire)) SetRunning(false);
  if (!held) SetRunning(true);
}

bool SdlAudioDevice::PlayTone(std::vector<std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (device_ == 0) return false;
  {
    std::lock_guard tone_lock(tone_mutex_);
    tone_ = std::move(samples);
    tone_position_ = 0;
    tone_active_.store(!tone_.empty(), std::memory_order_release);
  }
  SetRunning(true);
  return true;
}

void SdlAudioDevice::ApplyGain(std::int16_t* samples, std::size_t count, int gain_q16) {
  if (gain_q16 == kUnityGain) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t v = (std::int64_t(samples[i]) * gain_q16) >> 16;
    samples[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
  }
}

void SdlAudioDevice::AddTone(std::int16_t* samples, std::size_t count) {
  std::lock_guard lock(tone_mutex_);
  const std::size_t n = std::min(count, tone_.size() - tone_position_);
  for (std::size_t i = 0; i < n; ++i) {
    const int v = samples[i] + tone_[tone_position_ + i];
    samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }
  tone_position_ += n;
  if (tone_position_ >= tone_.size()) tone_active_.store(false, std::memory_order_release);
}

void SdlAudioDevice::AudioCallback(void* self, std::uint8_t* stream, int length_bytes) {
  auto* device = static_cast<SdlAudioDevice*>(self);
  // AUDIO_S16SYS mono: two bytes per sample; SDL's buffers are suitably aligned.
  auto* samples = reinterpret_cast<std::int16_t*>(stream);
  const std::size_t count = static_cast<std::size_t>(length_bytes) / 2;
  device->callback_(samples, count);
  device->pulled_.fetch_add(1, std::memory_order_acq_rel);
  if (device->tone_active_.load(std::memory_order_acquire)) device->AddTone(samples, count);
  ApplyGain(samples, count, device->gain_.load(std::memory_order_acquire));
}

void SdlAudioDevice::SoundStarted() {
  {
    std::lock_guard lock(watch_mutex_);
    watch_woken_ = true;
  }
  watch_cv_.notify_all();
}

void SdlAudioDevice::SetSounding(Sounding sounding) { sounding_ = std::move(sounding); }

void SdlAudioDevice::Watch(std::stop_token stop) {
  using Steady = std::chrono::steady_clock;
  Steady::time_point last_sound = Steady::now();
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(watch_mutex_);
      // A resting or held stream is looked at seldom: the start of a channel wakes the watch at
      // once, so the next sound does not wait for it.
      const bool quiet = !running_.load(std::memory_order_acquire) || held_resting_.load();
      const int period_ms = quiet ? kRestingWatchPeriodMs : kWatchPeriodMs;
      watch_cv_.wait_for(lock, stop, std::chrono::milliseconds(period_ms),
                         [this] { return watch_woken_; });
      watch_woken_ = false;
    }
    if (stop.stop_requested()) return;
    // While something plays the stream runs; a second after the last sound it is paused, and
    // the first channel started after that resumes it at this check.
    const Steady::time_point now = Steady::now();
    const bool sounding =
        (sounding_ && sounding_()) || tone_active_.load(std::memory_order_acquire);
    if (sounding) last_sound = now;
    bool lost = simulate_loss_.load(std::memory_order_acquire);
    {
      std::lock_guard lock(mutex_);
      if (!lost) lost = device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
      if (!lost) {
        const bool tone = tone_active_.load(std::memory_order_acquire);
        const bool idle = now - last_sound >= std::chrono::milliseconds(kIdleMs);
        SetRunning(tone || (!held_ && (sounding || !idle)));
        held_resting_.store(held_, std::memory_order_release);
      }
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
  running_.store(false, std::memory_order_release);
  fallback_.Open(callback_);
  fallback_active_.store(true, std::memory_order_release);
}

}  // namespace tolp::sound
