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

  /// Whether any channel plays now, for a device that rests while nothing plays. Given before
  /// Open; callable from the device's own threads while the stream is open.
  using Sounding = std::function<bool()>;
  virtual void SetSounding(Sounding sounding) { static_cast<void>(sounding); }

  /// Told when a sound starts on a channel, so that a resting stream wakes at once. Called on
  /// the thread that starts the sound, inside the exclusive section: it must not block.
  virtual void SoundStarted() {}

  /// While held (the player is paused) the stream may rest; the mixing gives silence meanwhile
  /// and the channels keep their place.
  virtual void SetHeld(bool held) { static_cast<void>(held); }
};

/// The audio device of the platform in force; nullptr when it has none.
AudioDevice* GetAudioDevice();

}  // namespace tolp::kernel
