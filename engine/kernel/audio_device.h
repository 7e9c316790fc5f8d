// The audio device seam: a pull stream of 44100 Hz signed 16-bit mono samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolp::kernel {

inline constexpr int kOutputRateHz = 44100;

/// An output stream that calls back for samples on a thread of the device's own.
class AudioDevice {
 public:
  /// Fills `count` samples at `samples`. Runs on the device's thread.
  using Callback = std::function<void(std::int16_t* samples, std::size_t count)>;

  virtual ~AudioDevice() = default;

  /// Starts the stream; returns false when no stream could be opened.
  virtual bool Open(Callback callback) = 0;

  /// Stops the stream; returns only when no further callback can run. Harmless when closed.
  virtual void Close() = 0;
};

/// The process-wide audio device used by the audio output; nullptr when none is installed.
AudioDevice* GetAudioDevice();

/// Installs the process-wide audio device (nullptr: none). The caller keeps ownership.
void SetAudioDevice(AudioDevice* device);

}  // namespace tolp::kernel
