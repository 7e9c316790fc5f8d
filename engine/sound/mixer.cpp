// The channels and the mixing pass.
#include "engine/sound/mixer.h"

namespace tolp::sound {

void InitSound() {}
void TermSound() {}
void StartSound(const SoundTable&, std::int32_t, std::int32_t, std::int32_t) {}
void StopChannels(std::int32_t) {}
void WaitChannels(std::int32_t, std::stop_token) {}
std::int32_t PlayingChannels() { return 0; }
void SetSampleRate(std::int32_t) {}
void MixChannels(std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = 0;
}

}  // namespace tolp::sound
