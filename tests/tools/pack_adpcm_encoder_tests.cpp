// The ADPCM encoder: decoder simulation, carried state, and the quality of what it picks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tools/tolp/adpcm_encoder.h"

namespace tolp::tool {
namespace {

std::vector<double> Tone(int count, double hz, double amplitude, int rate_hz = 15600) {
  std::vector<double> out(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    out[std::size_t(i)] = amplitude * 64 * std::sin(2 * std::numbers::pi * hz * i / rate_hz);
  }
  return out;
}

std::vector<double> Chirp(int count, int rate_hz = 15600) {
  std::vector<double> out(static_cast<std::size_t>(count));
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double hz = 100 + 3000.0 * i / count;
    phase += 2 * std::numbers::pi * hz / rate_hz;
    out[std::size_t(i)] = 40 * std::sin(phase) * (1 - double(i) / count);
  }
  return out;
}

/// Decodes records as the loader does: prime, then the low four bits of each byte first.
std::vector<int> DecodeRecord(const std::vector<std::uint8_t>& data, AdpcmTrack& state) {
  AdpcmPrime(state);
  std::vector<int> out;
  for (std::uint8_t b : data) {
    out.push_back(AdpcmStep(state, b & 15));
    out.push_back(AdpcmStep(state, b >> 4));
  }
  return out;
}

double SnrDb(const std::vector<double>& source, const std::vector<int>& decoded) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    signal += source[i] * source[i];
    noise += (decoded[i] - source[i]) * (decoded[i] - source[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(AdpcmEncoder, DecoderStepsFollowTheStepTable) {
  AdpcmTrack s;
  EXPECT_EQ(AdpcmStep(s, 7), 1);
  EXPECT_EQ(s.predictor, 30);
  EXPECT_EQ(s.step_index, 8);
  EXPECT_EQ(AdpcmStep(s, 15), -2);
  EXPECT_EQ(s.predictor, -33);
  EXPECT_EQ(s.step_index, 16);
  for (int i = 0; i < 40; ++i) AdpcmStep(s, 7);
  EXPECT_EQ(s.predictor, 1023);
  EXPECT_EQ(s.step_index, 48);
  AdpcmPrime(s);
  EXPECT_EQ(s.step_index, 0);
  EXPECT_EQ(s.predictor, 1023);  // priming only raises the predictor, clamped here
}

// Records encoded one after another, each from the state the previous one leaves (including
// the priming), decode back close to the source; the quality is stated as a signal-to-noise
// ratio against the source in the decoder's range.
TEST(AdpcmEncoder, RecordsWithCarriedStateStayCloseToTheSource) {
  const std::vector<std::vector<double>> sources = {Tone(15600, 440, 0.8), Chirp(20001),
                                                    Tone(3000, 220, 0.3)};
  AdpcmTrack encoder;
  std::vector<std::vector<std::uint8_t>> records;
  for (const auto& s : sources) records.push_back(EncodeAdpcmRecord(s, encoder));
  AdpcmTrack decoder;
  for (std::size_t r = 0; r < sources.size(); ++r) {
    const std::vector<int> decoded = DecodeRecord(records[r], decoder);
    ASSERT_EQ(decoded.size(), (sources[r].size() + 1) / 2 * 2);
    const double snr = SnrDb(sources[r], decoded);
    std::printf("record %zu: SNR %.1f dB\n", r, snr);
    EXPECT_GT(snr, 25.0) << "record " << r;
    // The priming leaves the predictor up to a dozen steps above the source; after a few
    // samples the encoder has caught up and stays within a few steps.
    int worst = 0;
    for (std::size_t i = 32; i < sources[r].size(); ++i) {
      worst = std::max(worst, int(std::lround(std::abs(decoded[i] - sources[r][i]))));
    }
    EXPECT_LE(worst, 6) << "record " << r;
  }
  EXPECT_EQ(decoder.predictor, encoder.predictor);
  EXPECT_EQ(decoder.step_index, encoder.step_index);
}

TEST(AdpcmEncoder, OddLengthIsPaddedWithItsLastSample) {
  AdpcmTrack s;
  const auto data = EncodeAdpcmRecord({10, 20, 30}, s);
  EXPECT_EQ(data.size(), 2u);
}

}  // namespace
}  // namespace tolp::tool
