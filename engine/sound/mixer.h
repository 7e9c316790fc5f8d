// The eight channels, their operations, and the mixing pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "engine/sound/sound_table.h"

namespace tolp::sound {

inline constexpr int kChannelCount = 8;

/// Resets the channels and the rate to 15600 Hz, creates the channel mutex, opens the output.
void InitSound();
/// Closes the output, clears the channels, closes the channel mutex (at most once).
void TermSound();

void StartSound(const SoundTable& table, std::int32_t sound, std::int32_t slot,
                std::int32_t loop);
void StopChannels(std::int32_t mask);
/// Returns when none of the masked channels plays, or on a stop request of `stop`.
void WaitChannels(std::int32_t mask, std::stop_token stop = {});
std::int32_t PlayingChannels();
void SetSampleRate(std::int32_t rate_hz);

/// Fills `count` output samples (44100 Hz, signed 16-bit) from the active channels. The caller
/// holds the exclusive section.
void MixChannels(std::int16_t* out, std::size_t count);

}  // namespace tolp::sound
