// The ADPCM encoder: a two-code look-ahead search against a simulation of the decoder.
#include "tools/tolp/adpcm_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tolp::tool {
namespace {

constexpr std::array<int, 49> kStepTable = {
    16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
    80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
    408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr std::array<int, 8> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kPrimingCodes = 96;

double SampleError(int sample, int predictor, double target) {
  const double d = sample - target;
  // The stored sample is what is heard; the predictor term only breaks ties towards a decoder
  // state that stays close to the source.
  const double p = predictor / 16.0 - target;
  return d * d + 0.01 * p * p;
}

}  // namespace

int AdpcmStep(AdpcmTrack& state, int code) {
  const int step = kStepTable[static_cast<std::size_t>(state.step_index)];
  const int magnitude = ((code & 7) * 2 + 1) * step / 8;
  const int diff = (code & 8) ? -magnitude : magnitude;
  state.step_index =
      std::clamp(state.step_index + kIndexAdjust[static_cast<std::size_t>(code & 7)], 0, 48);
  state.predictor = std::clamp(state.predictor + diff, -1024, 1023);
  return state.predictor / 16;  // truncates toward zero
}

void AdpcmPrime(AdpcmTrack& state) {
  for (int i = 0; i < kPrimingCodes; ++i) AdpcmStep(state, 0);
}

std::vector<std::uint8_t> EncodeAdpcmRecord(const std::vector<double>& target, AdpcmTrack& state) {
  std::vector<std::uint8_t> out;
  out.reserve((target.size() + 1) / 2);
  AdpcmStreamEncoder encoder(state, out);
  for (double t : target) encoder.Push(t);
  encoder.Finish();
  return out;
}

AdpcmStreamEncoder::AdpcmStreamEncoder(AdpcmTrack& state, std::vector<std::uint8_t>& out)
    : state_(state), out_(out) {
  AdpcmPrime(state_);
}

void AdpcmStreamEncoder::Push(double target) {
  if (has_pending_) Encode(pending_, &target);
  pending_ = target;
  has_pending_ = true;
  ++pushed_;
}

void AdpcmStreamEncoder::Finish() {
  if (!has_pending_) return;
  if (pushed_ % 2) Push(pending_);  // an odd count is padded with its last sample
  Encode(pending_, nullptr);
  has_pending_ = false;
}

void AdpcmStreamEncoder::Encode(double target, const double* next) {
  // Each code is chosen by the squared error of its sample and of the best code after it.
  int best_code = 0;
  double best = 1e300;
  for (int c1 = 0; c1 < 16; ++c1) {
    AdpcmTrack s1 = state_;
    const int out1 = AdpcmStep(s1, c1);
    double cost = SampleError(out1, s1.predictor, target);
    if (cost >= best) continue;
    if (next) {
      double best_next = 1e300;
      for (int c2 = 0; c2 < 16; ++c2) {
        AdpcmTrack s2 = s1;
        const int out2 = AdpcmStep(s2, c2);
        best_next = std::min(best_next, SampleError(out2, s2.predictor, *next));
      }
      cost += best_next;
    }
    if (cost < best) {
      best = cost;
      best_code = c1;
    }
  }
  AdpcmStep(state_, best_code);
  if (encoded_ % 2 == 0) {
    out_.push_back(static_cast<std::uint8_t>(best_code));
  } else {
    out_.back() = static_cast<std::uint8_t>(out_.back() | best_code << 4);
  }
  ++encoded_;
}

}  // namespace tolp::tool
