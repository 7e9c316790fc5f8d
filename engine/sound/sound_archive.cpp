// The sound archive loader.
#include "engine/sound/sound_archive.h"

namespace tolp::sound {

int LoadSoundArchive(SoundTable&, const std::uint8_t*, std::size_t, kernel::LoadDiagnostic*,
                     std::uint64_t) {
  return 1;
}

}  // namespace tolp::sound
