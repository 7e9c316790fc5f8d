// The eight channels, their operations, and the mixing pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/sound/sound_table.h"

namespace tolp::sound {

inline constexpr int kChannelCount = 8;
/// How long a channel operation waits for the channel mutex before it gives up.
inline constexpr int kChannelMutexTimeoutMs = 1000;
/// Source samples per output sample for one hertz of sample rate (1/44100).
inline constexpr double kRateStepPerHz = 2.2675736961451248e-05;
/// Each sample byte (signed) is scaled by this into the 16-bit sum.
inline constexpr std::int32_t kSampleScale = 250;

/// One channel. The table is written by the channel operations and the mixing pass, each
/// inside the exclusive section.
struct Channel {
  std::int32_t active = 0;
  std::int32_t loop = 0;
  std::int32_t sound = 0;
  double position = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;  // owned by the sound table
};

/// Resets the channels and the rate to 15600 Hz and opens the channel mutex for the operations.
void OpenChannels();
/// Closes the channel mutex (waiting for an operation in progress) and clears the channels.
void CloseChannels();

/// Starts `sound` on channel `slot` (0 to 7: that channel, cut off if it plays; 8 and above:
/// the first free channel, none when all play). A negative slot or a sound outside 0 to 255
/// starts nothing; a sound of length 0 ends at once.
void StartSound(const SoundTable& table, std::int32_t sound, std::int32_t slot, std::int32_t loop);
/// Silences the channels whose bits are set (bits above 7 are ignored).
void StopChannels(std::int32_t mask);
/// Bit i set for each playing channel i; 0 when the channel mutex cannot be taken.
std::int32_t PlayingChannels();
/// Rate in Hz for every channel (taken as unsigned); playing channels go on at the new step.
void SetSampleRate(std::int32_t rate_hz);

/// Fills `count` output samples (44100 Hz, signed 16-bit) from the active channels. The caller
/// holds the exclusive section. When a channel ended during the pass, the channel end listener
/// is called once at its end (still inside the section).
void MixChannels(std::int16_t* out, std::size_t count);

/// Told when channels end in a mixing pass, so that a thread waiting for channels can look
/// again at once instead of polling. Called on the mixing thread; it must not block.
using ChannelEndListener = void (*)(void* context);
/// Installs the listener (nullptr: none); takes the exclusive section.
void SetChannelEndListener(ChannelEndListener listener, void* context);

/// Told when a sound starts on a channel (after the channel is set up), so that an output that
/// rests while nothing plays can wake at once. Called on the thread that starts the sound; it must
/// not block. Installed as the end listener is; one for the process.
void SetChannelStartListener(ChannelEndListener listener, void* context);

/// A copy of the channel table (taken inside the exclusive section), for tests and tools.
std::array<Channel, kChannelCount> ChannelSnapshot();
/// The current source samples per output sample.
double RateStep();

}  // namespace tolp::sound
