// The ADPCM decoder: one process-wide state, carried from record to record and archive to
// archive within a load.
#include "engine/sound/adpcm.h"

namespace tolp::sound {
namespace {
AdpcmState g_state;
}

std::int8_t DecodeAdpcmNibble(int code) {
  return DecodeAdpcmCode(g_state, static_cast<unsigned>(code));
}

void DecodeAdpcmBytes(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  AdpcmState state = g_state;  // a local copy keeps the state in registers
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned byte = in[i];
    out[2 * i] = static_cast<std::uint8_t>(DecodeAdpcmCode(state, byte & 15));
    out[2 * i + 1] = static_cast<std::uint8_t>(DecodeAdpcmCode(state, byte >> 4));
  }
  g_state = state;
}

void PrimeAdpcm() {
  AdpcmState state = g_state;
  for (int i = 0; i < kAdpcmPrimingCodes; ++i) DecodeAdpcmCode(state, 0);
  g_state = state;
}

AdpcmState& GetAdpcmState() { return g_state; }
void ResetAdpcmState() { g_state = AdpcmState{}; }

}  // namespace tolp::sound
