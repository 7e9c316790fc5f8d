// The audio output: the mixer's stream on the installed audio device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolp::sound {

/// Opens the stream on the process-wide audio device and waits one second on the clock; returns
/// 1. When none is installed or it does not open, a null output paced by the real clock stands
/// in for it and the result is 0 at once (no wait). An open stream is closed first. The
/// installed device must stay alive until CloseAudio (TermSound).
int OpenAudio();
/// Closes the stream; returns only when no further mixing pass can run. Returns 1.
int CloseAudio();

/// The device's pull callback: one mixing pass inside the exclusive section.
void AudioEvent(std::int16_t* samples, std::size_t count);

/// True while the null output stands in for a device (none installed, or it did not open).
bool AudioOnNullOutput();

}  // namespace tolp::sound
