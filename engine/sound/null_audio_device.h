// An audio device with no sound: pulls the mixed stream at 44100 samples a second of real time.
#pragma once

#include <mutex>
#include <thread>

#include "engine/kernel/audio_device.h"

namespace tolp::sound {

/// Keeps mixing passes running in real time where no sound device is available (or the device
/// went away), so that sounds end on time and channel waits end. A thread of its own pulls the
/// samples that fell due every few milliseconds, in blocks of at most kBlockSamples, and
/// discards them. Paced by the machine's steady clock, not by the engine's clock seam.
class NullAudioDevice final : public kernel::AudioDevice {
 public:
  static constexpr std::size_t kBlockSamples = 256;
  static constexpr int kPeriodMs = 5;

  NullAudioDevice();
  ~NullAudioDevice() override;
  NullAudioDevice(const NullAudioDevice&) = delete;
  NullAudioDevice& operator=(const NullAudioDevice&) = delete;

  /// Starts the pulling thread (an open stream is closed first). False (logged) when no thread
  /// can be started.
  bool Open(Callback callback) override;
  /// Ends and joins the thread: no callback runs once this returns.
  void Close() override;

 private:
  static void Pull(std::stop_token stop, Callback callback);

  std::mutex mutex_;
  std::jthread thread_;
};

}  // namespace tolp::sound
