// The ADPCM decoder (OKI/Dialogic step table) and its state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolp::sound {

struct AdpcmState {
  std::int8_t step_index = 0;  // 0 to 48
  std::int32_t predictor = 0;  // -1024 to 1023
};

/// The 49 step sizes, 16 to 1552.
inline constexpr std::array<std::int16_t, 49> kAdpcmStepTable = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};

/// Step index change by the low three bits of a code.
inline constexpr std::array<std::int8_t, 8> kAdpcmIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};

/// Zero codes fed to the decoder before the data of every ADPCM record (results discarded).
inline constexpr int kAdpcmPrimingCodes = 96;

/// Decodes one code (low four bits of `code`) with `state`: returns the sample (-64 to 63).
inline std::int8_t DecodeAdpcmCode(AdpcmState& state, unsigned code) {
  code &= 15;
  const int step = kAdpcmStepTable[static_cast<std::size_t>(state.step_index)];
  const int magnitude = (static_cast<int>(code & 7) * 2 + 1) * step / 8;
  int index = state.step_index + kAdpcmIndexAdjust[code & 7];
  index = index < 0 ? 0 : (index > 48 ? 48 : index);
  state.step_index = static_cast<std::int8_t>(index);
  std::int32_t predictor = state.predictor + ((code & 8) ? -magnitude : magnitude);
  predictor = predictor > 1023 ? 1023 : (predictor < -1024 ? -1024 : predictor);
  state.predictor = predictor;
  return static_cast<std::int8_t>(predictor / 16);  // truncates toward zero
}

/// Decodes one 4-bit code to a sample of -64 to 63 and advances `state`.
inline std::int8_t DecodeAdpcmNibble(AdpcmState& state, int code) {
  return DecodeAdpcmCode(state, static_cast<unsigned>(code));
}

/// Decodes `count` data bytes, low four bits first, into 2 x count samples (two's complement
/// bytes) with `state`. Same results as DecodeAdpcmNibble code by code.
void DecodeAdpcmBytes(AdpcmState& state, const std::uint8_t* in, std::size_t count,
                      std::uint8_t* out);

/// Feeds the 96 priming zero codes to `state`.
void PrimeAdpcm(AdpcmState& state);

}  // namespace tolp::sound
