// The audio device seam: a pull stream of 44100 Hz signed 16-bit mono samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolp::kernel {

inline constexpr int kOutputRateHz = 44100;

/// An output stream that calls back for samples on a thread of the device's own (or, for a
/// device driven by a virtual clock, on the thread that moves the clock).
class AudioDevice {
 public:
  /// Fills `count` samples at `samples`.
  using Callback = std::function<void(std::int16_t* samples, std::size_t count)>;

  virtual ~AudioDevice() = default;

  /// Starts the stream; returns false when no stream could be opened.
  virtual bool Open(Callback callback) = 0;

  /// Stops the stream; returns only when no further callback can run. Harmless when closed.
  virtual void Close() = 0;
};

/// The audio device of the platform in force; nullptr when it has none.
AudioDevice* GetAudioDevice();

}  // namespace tolp::kernel
