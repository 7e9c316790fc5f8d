// The audio output: the mixer's stream on the installed audio device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolp::sound {

/// Opens the stream on the process-wide audio device (a null output paced by the real clock
/// when none is installed or it does not open), then waits one second on the clock. Returns 1
/// when the installed device's stream runs, 0 when the null output stands in for it. An open
/// stream is closed first. The installed device must stay alive until CloseAudio (TermSound).
int OpenAudio();
/// Closes the stream; returns only when no further mixing pass can run. Returns 1.
int CloseAudio();

/// The device's pull callback: one mixing pass inside the exclusive section.
void AudioEvent(std::int16_t* samples, std::size_t count);

/// True while the null output stands in for a device (none installed, or it did not open).
bool AudioOnNullOutput();

}  // namespace tolp::sound
