// The audio output.
#include "engine/sound/audio_output.h"

namespace tolp::sound {

int OpenAudio() { return 0; }
int CloseAudio() { return 1; }

}  // namespace tolp::sound
