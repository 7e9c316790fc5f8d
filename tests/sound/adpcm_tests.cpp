// The ADPCM decoder: single codes, clamping, priming and the bulk decoder.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sound/adpcm.h"

namespace tolp::sound {
namespace {

class AdpcmTest : public ::testing::Test {
 protected:
  void SetState(int index, int predictor) {
    state_.step_index = static_cast<std::int8_t>(index);
    state_.predictor = predictor;
  }
  AdpcmState state_;
};

TEST_F(AdpcmTest, CodeSevenThenFifteenFromZero) {
  // index 0, step 16: (7*2+1)*16/8 = 30 -> predictor 30, sample 1, index 8.
  EXPECT_EQ(DecodeAdpcmNibble(state_, 7), 1);
  EXPECT_EQ(state_.predictor, 30);
  EXPECT_EQ(state_.step_index, 8);
  // index 8, step 34: 15*34/8 = 63 -> predictor -33, sample -2, index 16.
  EXPECT_EQ(DecodeAdpcmNibble(state_, 15), -2);
  EXPECT_EQ(state_.predictor, -33);
  EXPECT_EQ(state_.step_index, 16);
}

struct Step {
  int code;
  int sample;
  int index;
  int predictor;
};

// From index 0, predictor 0, worked out by hand:
//   code  step  magnitude          predictor  sample      index
//   0     16    1*16/8 = 2          2          0           0 (clamped from -1)
//   4     16    9*16/8 = 18         20         1           2
//   8     19    1*19/8 = 2  (neg)   18         1           1
//   12    17    9*17/8 = 19 (neg)   -1         0 (toward 0) 3
//   3     21    7*21/8 = 18         17         1           2
//   11    19    7*19/8 = 16 (neg)   1          0           1
//   15    17    15*17/8 = 31 (neg)  -30        -1          9
//   7     37    15*37/8 = 69        39         2           17
TEST_F(AdpcmTest, SequenceWorkedOutByHand) {
  const Step steps[] = {{0, 0, 0, 2},  {4, 1, 2, 20}, {8, 1, 1, 18},    {12, 0, 3, -1},
                        {3, 1, 2, 17}, {11, 0, 1, 1}, {15, -1, 9, -30}, {7, 2, 17, 39}};
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "code " << s.code);
    EXPECT_EQ(DecodeAdpcmNibble(state_, s.code), s.sample);
    EXPECT_EQ(state_.step_index, s.index);
    EXPECT_EQ(state_.predictor, s.predictor);
  }
}

TEST_F(AdpcmTest, PredictorAndIndexClamp) {
  SetState(48, 1000);
  // step 1552: 15*1552/8 = 2910; 1000 + 2910 clamps to 1023 -> 63; index stays 48.
  EXPECT_EQ(DecodeAdpcmNibble(state_, 7), 63);
  EXPECT_EQ(state_.predictor, 1023);
  EXPECT_EQ(state_.step_index, 48);
  // 1023 - 2910 clamps to -1024 -> -64.
  EXPECT_EQ(DecodeAdpcmNibble(state_, 15), -64);
  EXPECT_EQ(state_.predictor, -1024);
  // A run of the loudest codes never leaves the ranges.
  for (int i = 0; i < 100; ++i) {
    const int s = DecodeAdpcmNibble(state_, i % 2 ? 7 : 15);
    EXPECT_GE(s, -64);
    EXPECT_LE(s, 63);
    EXPECT_LE(state_.step_index, 48);
  }
  SetState(0, -1024);
  EXPECT_EQ(DecodeAdpcmNibble(state_, 8), -64);  // -1024 - 2 clamps; index -1 clamps to 0
  EXPECT_EQ(state_.predictor, -1024);
  EXPECT_EQ(state_.step_index, 0);
}

TEST_F(AdpcmTest, PrimingBringsIndexToZeroAndRaisesPredictor) {
  // From index 30: the zero codes add step/8 for indices 30 down to 0 (348 in all), then 65
  // codes at index 0 add 2 each (130): 100 + 478.
  SetState(30, 100);
  PrimeAdpcm(state_);
  EXPECT_EQ(state_.step_index, 0);
  EXPECT_EQ(state_.predictor, 578);
  // From zero: 96 codes of +2.
  state_ = AdpcmState{};
  PrimeAdpcm(state_);
  EXPECT_EQ(state_.predictor, 192);
}

TEST_F(AdpcmTest, BulkDecoderMatchesCodeByCode) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + (i >> 3)));
  std::vector<std::uint8_t> bulk(2 * data.size());
  SetState(12, -300);
  DecodeAdpcmBytes(state_, data.data(), data.size(), bulk.data());
  const AdpcmState after = state_;
  SetState(12, -300);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<std::int8_t>(bulk[2 * i]), DecodeAdpcmNibble(state_, data[i] & 15)) << i;
    ASSERT_EQ(static_cast<std::int8_t>(bulk[2 * i + 1]), DecodeAdpcmNibble(state_, data[i] >> 4))
        << i;
  }
  EXPECT_EQ(state_.predictor, after.predictor);
  EXPECT_EQ(state_.step_index, after.step_index);
}

}  // namespace
}  // namespace tolp::sound
