// The ADPCM decoder.
#include "engine/sound/adpcm.h"

namespace tolp::sound {

std::int8_t DecodeAdpcmNibble(int) { return 0; }
AdpcmState& GetAdpcmState() {
  static AdpcmState state;
  return state;
}
void ResetAdpcmState() { GetAdpcmState() = AdpcmState{}; }

}  // namespace tolp::sound
