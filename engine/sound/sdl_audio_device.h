// The SDL2 audio device: the mixed stream on the machine's sound output.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/kernel/audio_device.h"
#include "engine/sound/null_audio_device.h"

namespace tolp::sound {

/// Plays the stream through SDL2's audio subsystem: 44100 Hz, signed 16-bit native order, mono,
/// pulled on SDL's audio thread in buffers of kBufferSamples. A watch thread checks the device
/// every kWatchPeriodMs; when SDL reports it lost (unplugged, server gone), the device is
/// closed and a NullAudioDevice pulls the stream from then on, so the presentation keeps its
/// timing without sound.
class SdlAudioDevice final : public kernel::AudioDevice {
 public:
  static constexpr int kBufferSamples = 1024;
  static constexpr int kWatchPeriodMs = 50;

  SdlAudioDevice();
  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  /// Initialises SDL's audio subsystem and opens the default output; false when SDL has none.
  bool Open(Callback callback) override;
  /// Closes the SDL device (or the stand-in); no callback runs once this returns.
  void Close() override;

  /// True once the device was lost and the null output stands in for it.
  bool on_fallback() const { return fallback_active_.load(std::memory_order_acquire); }

  /// Makes the watch thread treat the device as lost at its next check (for tests: no SDL
  /// driver can be unplugged on demand).
  void SimulateDeviceLoss() { simulate_loss_.store(true, std::memory_order_release); }

 private:
  static void AudioCallback(void* self, std::uint8_t* stream, int length_bytes);
  void Watch(std::stop_token stop);
  void FallBack();

  std::mutex mutex_;  // guards the fields below against Close and the watch thread
  Callback callback_;
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 when none is open
  bool subsystem_ = false;
  NullAudioDevice fallback_;
  std::atomic<bool> fallback_active_{false};
  std::atomic<bool> simulate_loss_{false};
  std::jthread watch_;
};

}  // namespace tolp::sound
