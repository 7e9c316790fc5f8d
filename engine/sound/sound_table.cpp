// Releasing the sound table.
#include "engine/sound/sound_table.h"

namespace tolp::sound {

void ReleaseSounds(SoundTable&) {}

}  // namespace tolp::sound
