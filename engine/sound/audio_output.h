// The audio output: the mixer's stream on the platform's audio device, and opening and closing
// sound for a run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/kernel/audio_device.h"
#include "engine/sound/mixer.h"

namespace tolp::sound {

/// How long a stream that has just opened is given to settle before the script starts (its first
/// buffers are silence). The run waits this long after InitSound returned 1.
inline constexpr std::uint32_t kSettleDelayMs = 1000;

/// The output of one playback: which device its stream runs on, and the hold.
struct AudioOutput {
  std::mutex mutex;                            // serialises OpenAudio and CloseAudio
  kernel::AudioDevice* open_device = nullptr;  // the device whose stream runs; null when closed
  bool on_null = false;
  std::atomic<bool> held{false};
  /// The null output that stands in for a missing device (made when first needed).
  std::unique_ptr<kernel::AudioDevice> null_output;

  AudioOutput();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
};

/// Resets the channels and the rate, opens the channel mutex and the output (OpenAudio on
/// `device`). Returns OpenAudio's result: 1 when a device opened, and the settling second is then
/// owed.
int InitSound(Mixer& mixer, AudioOutput& output, kernel::AudioDevice* device);
/// Closes the output, then clears the channels and closes the channel mutex (at most once).
void TermSound(Mixer& mixer, AudioOutput& output);

/// Opens the stream on `device` (an open stream is closed first) and returns 1. When there is
/// none or it does not open, a null output paced by the real clock stands in for it (in builds
/// with threads; otherwise no pass runs) and the result is 0. The device must stay alive until
/// CloseAudio (TermSound). Does not wait: the settling second is the caller's. While open, the
/// device hears of every sound's start (`SoundStarted`) and can ask whether anything plays.
int OpenAudio(Mixer& mixer, AudioOutput& output, kernel::AudioDevice* device);
/// Closes the stream; returns only when no further mixing pass can run. Returns 1.
int CloseAudio(Mixer& mixer, AudioOutput& output);

/// The device's pull callback: one mixing pass inside the exclusive section, or silence while
/// the mixing is held.
void AudioEvent(Mixer& mixer, AudioOutput& output, std::int16_t* samples, std::size_t count);

/// While held, passes give silence and leave the channels where they are (a paused player);
/// sounds go on from the same sample when released. The open device is held too (SetHeld).
void HoldMixing(AudioOutput& output, bool held);

/// True while the null output stands in for a device (none installed, or it did not open).
bool AudioOnNullOutput(AudioOutput& output);

}  // namespace tolp::sound
