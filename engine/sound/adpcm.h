// The ADPCM decoder (OKI/Dialogic step table) and its process-wide state.
#pragma once

#include <cstdint>

namespace tolp::sound {

struct AdpcmState {
  std::int8_t step_index = 0;   // 0 to 48
  std::int32_t predictor = 0;   // -1024 to 1023
};

/// Decodes one 4-bit code to a sample of -64 to 63 and advances the process-wide state.
std::int8_t DecodeAdpcmNibble(int code);

/// The process-wide decoder state (the loader resets it at the start of every load).
AdpcmState& GetAdpcmState();
void ResetAdpcmState();

}  // namespace tolp::sound
