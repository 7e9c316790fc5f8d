// Releasing the sound table.
#include "engine/sound/sound_table.h"

namespace tolp::sound {

void ReleaseSounds(SoundTable& table) {
  for (std::int32_t n = 0; n <= table.last_sound && n < kMaxSounds; ++n) {
    table.sounds[n].data.reset();
    table.sounds[n].in_file = nullptr;
  }
}

}  // namespace tolp::sound
