// The SDL2 audio device: the mixed stream on the machine's sound output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/sound/null_audio_device.h"

namespace tolp::sound {

/// Plays the stream through SDL2's audio subsystem: 44100 Hz, signed 16-bit native order, mono,
/// pulled on SDL's audio thread in buffers of kBufferSamples. A watch thread checks the device
/// every kWatchPeriodMs; when SDL reports it lost (unplugged, server gone), the device is
/// closed and a NullAudioDevice pulls the stream from then on, so the presentation keeps its
/// timing without sound.
///
/// The device stays open while a presentation runs, but its stream is paused when no channel
/// has played for kIdleMs (or while held by a paused player), and resumed by the watch thread as
/// soon as a channel starts (the mixer tells it), well within one buffer (23 ms); while resting
/// the watch looks at the device only every kRestingWatchPeriodMs. After the
/// mixing, the output passes a gain stage (volume and mute) and takes the tones of the beeper; the
/// mixed signal itself is not touched.
class SdlAudioDevice final : public kernel::AudioDevice {
 public:
  static constexpr int kBufferSamples = 1024;
  static constexpr int kWatchPeriodMs = 50;
  static constexpr int kRestingWatchPeriodMs = 250;  // a channel's start wakes it at once
  static constexpr int kIdleMs = 1000;
  static constexpr int kUnityGain = 1 << 16;

  SdlAudioDevice();
  ~SdlAudioDevice() override;
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  /// Initialises SDL's audio subsystem and opens the default output; false when SDL has none
  /// (said once per process on standard error, in one line, instead of the library's noise).
  bool Open(Callback callback) override;
  /// Closes the SDL device (or the stand-in); no callback runs once this returns.
  void Close() override;

  /// True once the device was lost and the null output stands in for it.
  bool on_fallback() const { return fallback_active_.load(std::memory_order_acquire); }
  /// True while an SDL device is open and its stream runs (not paused for idleness or held).
  /// A paused stream calls for no samples: no mixing pass runs (SDL feeds the output silence).
  bool stream_running() const { return running_.load(std::memory_order_acquire); }
  /// How many buffers the stream has called for since it was opened.
  std::uint64_t buffers_pulled() const { return pulled_.load(std::memory_order_acquire); }

  /// Makes the watch thread treat the device as lost at its next check (for tests: no SDL
  /// driver can be unplugged on demand).
  void SimulateDeviceLoss() { simulate_loss_.store(true, std::memory_order_release); }

  /// The gain of the output in 1/65536 (kUnityGain: the mixed signal as it is; 0: muted).
  void SetGain(int gain_q16) {
    gain_.store(gain_q16 < 0 ? 0 : gain_q16, std::memory_order_release);
  }
  int gain() const { return gain_.load(std::memory_order_acquire); }

  /// Holds the stream (a paused player: the mixing gives silence anyway) or lets it run again.
  void SetHeld(bool held) override;
  /// Wakes the watch thread, which resumes a resting stream at once.
  void SoundStarted() override;
  void SetSounding(Sounding sounding) override;

  /// Adds `samples` (44100 Hz) to the output from the next buffer on, replacing any tone still
  /// playing. False when no SDL stream is open (the caller plays it elsewhere).
  bool PlayTone(std::vector<std::int16_t> samples);

  /// Scales `count` samples by `gain_q16`, saturating.
  static void ApplyGain(std::int16_t* samples, std::size_t count, int gain_q16);

 private:
  static void AudioCallback(void* self, std::uint8_t* stream, int length_bytes);
  void Watch(std::stop_token stop);
  void FallBack();
  void SetRunning(bool running);  // with mutex_ held
  void AddTone(std::int16_t* samples, std::size_t count);

  std::mutex mutex_;  // guards the fields below against Close and the watch thread
  Callback callback_;
  Sounding sounding_;         // set before Open; read by the watch thread while open
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 when none is open
  bool subsystem_ = false;
  bool held_ = false;
  NullAudioDevice fallback_;
  std::atomic<bool> fallback_active_{false};
  std::atomic<bool> simulate_loss_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> gain_{kUnityGain};
  std::atomic<std::uint64_t> pulled_{0};
  std::atomic<bool> held_resting_{false};  // held_, as the watch thread last saw it
  std::once_flag no_device_said_;          // the player says "no sound device" once

  std::mutex tone_mutex_;  // the tone, shared with the audio thread
  std::vector<std::int16_t> tone_;
  std::size_t tone_position_ = 0;
  std::atomic<bool> tone_active_{false};

  std::mutex watch_mutex_;  // the watch thread's wake-up by a channel's start
  std::condition_variable_any watch_cv_;
  bool watch_woken_ = false;
  std::jthread watch_;
};

/// While alive, standard error goes nowhere: the audio libraries' own messages about missing
/// devices stay out of the terminal.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace tolp::sound
