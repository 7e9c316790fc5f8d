// The ADPCM decoder: the state is the sound table's, carried from record to record and archive
// to archive within a load.
#include "engine/sound/adpcm.h"

namespace tolp::sound {

void DecodeAdpcmBytes(AdpcmState& state, const std::uint8_t* in, std::size_t count,
                      std::uint8_t* out) {
  AdpcmState s = state;  // a local copy keeps the state in registers
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned byte = in[i];
    out[2 * i] = static_cast<std::uint8_t>(DecodeAdpcmCode(s, byte & 15));
    out[2 * i + 1] = static_cast<std::uint8_t>(DecodeAdpcmCode(s, byte >> 4));
  }
  state = s;
}

void PrimeAdpcm(AdpcmState& state) {
  AdpcmState s = state;
  for (int i = 0; i < kAdpcmPrimingCodes; ++i) DecodeAdpcmCode(s, 0);
  state = s;
}

}  // namespace tolp::sound
