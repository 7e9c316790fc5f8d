// The audio output: the mixer's stream on the installed audio device.
#pragma once

namespace tolp::sound {

/// Opens the stream on the process-wide audio device (a null output paced by the real clock
/// when none opens), then waits one second on the clock. Returns 1 when a device stream runs.
int OpenAudio();
/// Closes the stream; returns only when no further mixing pass can run. Returns 1.
int CloseAudio();

}  // namespace tolp::sound
