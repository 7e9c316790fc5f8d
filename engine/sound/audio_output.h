// The audio output: the mixer's stream on the platform's audio device, and opening and closing
// sound for a run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolp::sound {

/// How long a stream that has just opened is given to settle before the script starts (its first
/// buffers are silence). The run waits this long after InitSound returned 1.
inline constexpr std::uint32_t kSettleDelayMs = 1000;

/// Resets the channels and the rate, opens the channel mutex and the output (OpenAudio). Returns
/// OpenAudio's result: 1 when a device opened, and the settling second is then owed.
int InitSound();
/// Closes the output, then clears the channels and closes the channel mutex (at most once).
void TermSound();

/// Opens the stream on the platform's audio device (an open stream is closed first) and returns
/// 1. When there is none or it does not open, a null output paced by the real clock stands in
/// for it (in builds with threads; otherwise no pass runs) and the result is 0. The device must
/// stay alive until CloseAudio (TermSound). Does not wait: the settling second is the caller's.
int OpenAudio();
/// Closes the stream; returns only when no further mixing pass can run. Returns 1.
int CloseAudio();

/// The device's pull callback: one mixing pass inside the exclusive section, or silence while
/// the mixing is held.
void AudioEvent(std::int16_t* samples, std::size_t count);

/// While held, passes give silence and leave the channels where they are (a paused player);
/// sounds go on from the same sample when released.
void HoldMixing(bool held);

/// True while the null output stands in for a device (none installed, or it did not open).
bool AudioOnNullOutput();

}  // namespace tolp::sound
