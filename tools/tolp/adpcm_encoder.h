// The ADPCM encoder: picks 4-bit codes that the engine's decoder turns back into the source.
#pragma once

#include <cstdint>
#include <vector>

namespace tolp::tool {

/// The decoder's state as the encoder tracks it: the same process-wide state the engine keeps,
/// zero at the start of a load and carried from one ADPCM record to the next.
struct AdpcmTrack {
  int step_index = 0;  // 0 to 48
  int predictor = 0;   // -1024 to 1023
};

/// One decoder step (OKI/Dialogic step table, 11-bit predictor): returns the sample, -64 to 63.
int AdpcmStep(AdpcmTrack& state, int code);

/// Applies the 96 zero codes the loader feeds the decoder before every ADPCM record.
void AdpcmPrime(AdpcmTrack& state);

/// Encodes one ADPCM record. `target` holds the wanted samples in the decoder's range (-64 to
/// 63.99, fractional values allowed); an odd count is padded with its last sample. `state` is
/// the decoder state before the record's priming; it is left as the decoder will leave it after
/// the record. Returns the data bytes (two codes each, the low four bits first).
std::vector<std::uint8_t> EncodeAdpcmRecord(const std::vector<double>& target, AdpcmTrack& state);

/// The same encoding one sample at a time, for sounds too long to hold as a whole: construction
/// primes `state`, Push() takes the next wanted sample, Finish() pads an odd count and encodes
/// the last one. The codes are appended to `out`; the result equals EncodeAdpcmRecord's.
class AdpcmStreamEncoder {
 public:
  AdpcmStreamEncoder(AdpcmTrack& state, std::vector<std::uint8_t>& out);
  void Push(double target);
  void Finish();

 private:
  void Encode(double target, const double* next);

  AdpcmTrack& state_;
  std::vector<std::uint8_t>& out_;
  bool has_pending_ = false;
  double pending_ = 0;
  std::size_t pushed_ = 0;
  std::size_t encoded_ = 0;
};

}  // namespace tolp::tool
