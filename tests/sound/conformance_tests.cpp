// Sound behaviour case by case: record types and archive ends, the decoder's arithmetic, the
// mixing pass against a literal one, the statements' written forms, and the capture timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/runtime/statements.h"
#include "engine/runtime/work_area.h"
#include "engine/sound/adpcm.h"
#include "engine/sound/audio_output.h"
#include "engine/sound/capture_audio_device.h"
#include "engine/sound/mixer.h"
#include "engine/sound/sound_archive.h"
#include "tests/support/captured_sound.h"
#include "tests/support/mix_model.h"
#include "tests/support/script_runner.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/support/sound_archive_fixture.h"
#include "tests/support/test_platform.h"

namespace tolp::sound {
namespace {

using testing::Bytes;
using testing::Mix;
using testing::ModelChannel;
using testing::ModelSample;
using testing::SoundArchiveBuilder;

// ---------------------------------------------------------------------------------------------
// The archive.

class ArchiveCase : public testing::SoundArchiveFixture {};

TEST_F(ArchiveCase, EveryTypeByteIsRawAdpcmOrEndByItsBits0x81) {
  // A record of the one data byte 0x70, then a raw sound {9}. From a fresh decoder the
  // priming leaves predictor 192: codes 0 and 7 give 12 and 14.
  for (int type = 0; type < 256; ++type) {
    SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << type);
    table = std::make_unique<SoundTable>();
    ASSERT_EQ(Load(SoundArchiveBuilder()
                       .Record(static_cast<std::uint8_t>(type), {0x70})
                       .Raw({9})
                       .End()
                       .Build()),
              1);
    switch (type & 0x81) {
      case 0x00:
        EXPECT_EQ(table->last_sound, 1);
        EXPECT_EQ(Samples(0), (Bytes{0x70}));
        break;
      case 0x01:
        EXPECT_EQ(table->last_sound, 1);
        EXPECT_EQ(Samples(0), (Bytes{12, 14}));
        break;
      default:
        EXPECT_EQ(table->last_sound, -1);  // an end record: the raw sound behind is not read
        break;
    }
  }
}

struct ChunkEndCase {
  const char* name;
  Bytes tail;  // bytes behind the 40-byte header
  int sounds;
  std::vector<std::uint32_t> lengths;
};

class ChunkEndTest : public ArchiveCase, public ::testing::WithParamInterface<ChunkEndCase> {};

TEST_P(ChunkEndTest, EndsWhereTheRulesSay) {
  const Bytes chunk = SoundArchiveBuilder().Append(GetParam().tail).Build();
  ASSERT_EQ(Load(chunk), 1);
  ASSERT_EQ(table->last_sound + 1, GetParam().sounds);
  for (int n = 0; n < GetParam().sounds; ++n)
    EXPECT_EQ(table->sounds[static_cast<std::size_t>(n)].length,
              GetParam().lengths[static_cast<std::size_t>(n)])
        << n;
}

Bytes RawRecordBytes(const Bytes& data, std::uint8_t type = 0x00) {
  Bytes chunk = SoundArchiveBuilder().Record(type, data).Build();
  return Bytes(chunk.begin() + 40, chunk.end());
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ChunkEndTest,
    ::testing::Values(ChunkEndCase{"Nothing", {}, 0, {}},
                      // A type byte in the chunk's last byte ends the archive whatever its value.
                      ChunkEndCase{"LastByteRaw", {0x00}, 0, {}},
                      ChunkEndCase{"LastByteAdpcm", {0x01}, 0, {}},
                      ChunkEndCase{"LastByteEnd", {0x80}, 0, {}},
                      ChunkEndCase{
                          "LastByteAfterARecord", Concat(RawRecordBytes({1, 2}), {0x01}), 1, {2}},
                      // Two bytes left: the first is a type byte (a sound whose header is cut off).
                      ChunkEndCase{"TwoBytesLeft", {0x00, 0x00}, 1, {0}},
                      ChunkEndCase{"EndRecord80", Concat({0x80}, RawRecordBytes({1})), 0, {}},
                      ChunkEndCase{"EndRecordFF",
                                   Concat(RawRecordBytes({1}), Concat({0xFF}, RawRecordBytes({1}))),
                                   1,
                                   {1}},
                      ChunkEndCase{"RecordsToTheVeryEnd",
                                   Concat(RawRecordBytes({1}), RawRecordBytes({1, 2, 3}, 0x03)),
                                   2,
                                   {1, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveCase, TheLengthIsTheWordAtRecordOffset19) {
  // The 16 bytes after the type are 0xA5 and the unused 16-bit value at offset 17 is 0xFFFF;
  // neither changes the length.
  ASSERT_EQ(Load(SoundArchiveBuilder().Record(0x00, {1, 2, 3}, 3, 0xFFFF).Raw({4}).End().Build()),
            1);
  EXPECT_EQ(Samples(0), (Bytes{1, 2, 3}));
  EXPECT_EQ(Samples(1), (Bytes{4}));
}

TEST_F(ArchiveCase, RawRecordsHoldLSamplesAndAdpcmRecordsTwiceL) {
  for (std::size_t l : {0, 1, 2, 47, 48, 300}) {
    SCOPED_TRACE(::testing::Message() << "L " << l);
    table = std::make_unique<SoundTable>();
    const Bytes data(l, 0x3C);
    ASSERT_EQ(Load(SoundArchiveBuilder().Raw(data).Adpcm(data).End().Build()), 1);
    EXPECT_EQ(table->sounds[0].length, l);
    EXPECT_EQ(table->sounds[1].length, 2 * l);
  }
}

TEST_F(ArchiveCase, LowCodeOfEachByteFirst) {
  // After the priming (predictor 192, index 0): code 7 adds 30 (222: 13, index 8), then code
  // 15 takes 63 at step 34 (159: 9). The other order would give 10 and 14.
  ASSERT_EQ(Load(SoundArchiveBuilder().Adpcm({0xF7}).End().Build()), 1);
  EXPECT_EQ(Samples(0), (Bytes{13, 9}));
}

// The decoder state that 96 zero codes leave behind `state`.
AdpcmState Primed(AdpcmState state) {
  for (int i = 0; i < 96; ++i) DecodeAdpcmCode(state, 0);
  return state;
}

TEST_F(ArchiveCase, EveryAdpcmRecordIsPrimedEvenWithoutData) {
  // Record 1 leaves index 8, predictor 224. An ADPCM record of no data is still primed (index
  // 0, predictor 224 + 23 + 174 = 421); a raw record in between changes nothing.
  ASSERT_EQ(Load(SoundArchiveBuilder().Adpcm({0x70}).Raw({5}).Adpcm({}).End().Build()), 1);
  EXPECT_EQ(table->adpcm.step_index, 0);
  EXPECT_EQ(table->adpcm.predictor, 421);
}

TEST_F(ArchiveCase, AnAdpcmRecordCutInItsHeaderIsPrimedToo) {
  // The chunk ends inside the second record's header: that sound has no samples, but the
  // decoder is primed for it as for any ADPCM record, and the next archive carries on from
  // there.
  const Bytes cut =
      SoundArchiveBuilder().Adpcm({0x70}).Append({0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).Build();
  ASSERT_EQ(Load(cut), 1);
  EXPECT_EQ(table->last_sound, 1);
  EXPECT_EQ(table->sounds[1].length, 0u);
  EXPECT_EQ(table->adpcm.step_index, 0);
  EXPECT_EQ(table->adpcm.predictor, 421);

  ASSERT_EQ(Load(SoundArchiveBuilder().Adpcm({0x00}).End().Build()), 1);
  const AdpcmState expected = Primed({0, 421});
  // Two codes 0 at index 0 add 2 each.
  EXPECT_EQ(Samples(2), (Bytes{static_cast<std::uint8_t>((expected.predictor + 2) / 16),
                               static_cast<std::uint8_t>((expected.predictor + 4) / 16)}));
}

TEST_F(ArchiveCase, ARawRecordCutInItsHeaderLeavesTheDecoderAlone) {
  ASSERT_EQ(Load(SoundArchiveBuilder().Adpcm({0x70}).Append({0x00, 1, 2, 3}).Build()), 1);
  EXPECT_EQ(table->adpcm.step_index, 8);
  EXPECT_EQ(table->adpcm.predictor, 224);
}

TEST_F(ArchiveCase, SoundsAreNumberedOnAcrossArchives) {
  ASSERT_EQ(Load(SoundArchiveBuilder().Raw({1}).Raw({2}).End().Build()), 1);
  ASSERT_EQ(Load(SoundArchiveBuilder().End().Build()), 1);
  ASSERT_EQ(Load(SoundArchiveBuilder().Raw({3}).Build()), 1);
  EXPECT_EQ(table->last_sound, 2);
  EXPECT_EQ(Samples(2), (Bytes{3}));
}

// ---------------------------------------------------------------------------------------------
// The decoder.

struct DecodeCase {
  int index, predictor, code;
  int sample, index_after, predictor_after;
};

// Worked out by hand: step = table[index before the change]; magnitude = ((c & 7) x 2 + 1) x
// step / 8 (truncated); the sample is predictor / 16 truncated toward zero.
constexpr DecodeCase kDecodeCases[] = {
    {0, 0, 7, 1, 8, 30},           // 15 x 16 / 8 = 30
    {8, 30, 15, -2, 16, -33},      // 15 x 34 / 8 = 63.75 -> 63
    {1, 0, 1, 0, 0, 6},            // 3 x 17 / 8 = 6.375 -> 6; index 1 - 1
    {0, -15, 8, -1, 0, -17},       // -17 / 16 is -1 (not -2); index -1 clamps to 0
    {0, -1008, 0, -62, 0, -1006},  // -62.875 -> -62
    {10, 0, 4, 2, 12, 46},         // step 41 (index 10, not 12): 9 x 41 / 8 = 46
    {20, 0, 0, 0, 19, 13},         // step 107
    {30, 0, 2, 10, 29, 174},       // step 279: 5 x 279 / 8 = 174
    {40, 0, 5, 62, 44, 995},       // step 724: 11 x 724 / 8 = 995
    {45, 0, 9, -27, 44, -437},     // step 1166: 3 x 1166 / 8 = 437
    {47, 0, 6, 63, 48, 1023},      // step 1411: 13 x 1411 / 8 = 2292, clamped; index 53 -> 48
    {48, 1000, 7, 63, 48, 1023},   // step 1552: + 2910, clamped
    {48, -1000, 15, -64, 48, -1024},
    {48, 0, 0, 12, 47, 194},      // 1552 / 8
    {44, 1023, 3, 63, 43, 1023},  // step 1060: 7 x 1060 / 8 = 927
    {16, -1024, 12, -64, 18, -1024},
};

TEST(DecoderCase, ArithmeticCaseByCase) {
  AdpcmState decoder;
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(::testing::Message()
                 << "index " << c.index << " predictor " << c.predictor << " code " << c.code);
    decoder.step_index = static_cast<std::int8_t>(c.index);
    decoder.predictor = c.predictor;
    EXPECT_EQ(DecodeAdpcmNibble(decoder, c.code), c.sample);
    EXPECT_EQ(decoder.step_index, c.index_after);
    EXPECT_EQ(decoder.predictor, c.predictor_after);
  }
}

TEST(DecoderCase, TheStepTableIsTheStandardOne) {
  constexpr int kStandard[49] = {
      16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
      80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
      408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
  // Seen through the decoder: code 7 at each index from predictor -1024 adds 15 x step / 8
  // (clamped at 1023).
  for (int i = 0; i < 49; ++i) {
    AdpcmState s{static_cast<std::int8_t>(i), -1024};
    DecodeAdpcmCode(s, 7);
    EXPECT_EQ(s.predictor, std::min(1023, -1024 + 15 * kStandard[i] / 8)) << i;
  }
}

// ---------------------------------------------------------------------------------------------
// The mixing pass, against the pass written out literally.

class MixCase : public testing::CapturedSoundTest {
 protected:
  void SetSound(int n, const std::vector<std::int8_t>& samples) {
    SoundEntry& e = table->sounds[static_cast<std::size_t>(n)];
    e.length = static_cast<std::uint32_t>(samples.size());
    e.data.reset(new std::uint8_t[samples.size()]);
    std::memcpy(e.data.get(), samples.data(), samples.size());
  }

  std::unique_ptr<SoundTable> table = std::make_unique<SoundTable>();
};

struct EndCase {
  std::int32_t rate;
  std::vector<std::int8_t> sound;
  int loop;
  std::vector<std::int16_t> out;
  int active_after;
};

// With an advance of 0.25 samples per output sample (11025 Hz), 0.5 (22050), 1 (44100) or 0.75
// (33075), the channel ends (or starts again at exactly 0) after the sample whose advance
// reaches the length.
const EndCase kEndCases[] = {
    {44100, {1, 2, 3}, 0, {250, 500, 750, 0, 0}, 0},
    {44100, {1, 2, 3}, 1, {250, 500, 750, 250, 500}, 1},
    {22050, {1, 2}, 0, {250, 250, 500, 500, 0}, 0},
    {22050, {1, 2}, 1, {250, 250, 500, 500, 250}, 1},
    {11025, {4}, 0, {1000, 1000, 1000, 1000, 0}, 0},
    {33075, {1, 2}, 1, {250, 250, 500, 250, 250, 500}, 1},  // 2.25 restarts at 0, not .25
    {88200, {1, 2, 3, 4}, 0, {250, 750, 0}, 0},             // step 2
    {88200, {1, 2, 3}, 1, {250, 750, 250, 750}, 1},         // 2 -> 4 >= 3: back to 0
    {0, {-7, 9}, 0, {-1750, -1750, -1750}, 1},              // rate 0 holds the sample
};

TEST_F(MixCase, EndsAndLoopsCaseByCase) {
  int n = 0;
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(::testing::Message() << "case " << n);
    SetSound(n, c.sound);
    SetSampleRate(mixer, c.rate);
    StartSound(mixer, *table, n, 3, c.loop);
    EXPECT_EQ(Mix(mixer, c.out.size()), c.out);
    EXPECT_EQ(PlayingChannels(mixer), c.active_after ? 8 : 0);
    if (!c.active_after) {
      EXPECT_EQ(ChannelSnapshot(mixer)[3].position, 0.0);
    }
    StopChannels(mixer, 255);
    ++n;
  }
}

TEST_F(MixCase, TheStepIsTheRateTimesOneOver44100AsADouble) {
  for (std::int32_t rate : {0, 1, 14700, 15600, 22050, 32767, -1, -32768}) {
    SetSampleRate(mixer, rate);
    EXPECT_EQ(RateStep(mixer),
              static_cast<double>(static_cast<std::uint32_t>(rate)) * 2.2675736961451248e-05)
        << rate;
  }
}

TEST_F(MixCase, LongSoundsAtEveryKindOfRateMixLikeTheLiteralPass) {
  // Eight long sounds (up to 2^18 samples, so positions cross many binades), some looping,
  // mixed in buffers of odd sizes; at each rate the output and every position must equal the
  // literal pass bit for bit.
  std::mt19937 random(4242);
  const std::int32_t rates[] = {1,     7,     5000,  11025, 14700, 15600,
                                22050, 30000, 32767, 44100, 44101, 60000};
  for (std::int32_t rate : rates) {
    SCOPED_TRACE(::testing::Message() << "rate " << rate);
    StopChannels(mixer, 255);
    SetSampleRate(mixer, rate);
    const double step = static_cast<double>(rate) * kRateStepPerHz;
    std::array<ModelChannel, kChannelCount> model{};
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const std::uint32_t length = (ch % 2 ? 1u << 18 : 3000u + 7919u * static_cast<unsigned>(ch)) +
                                   static_cast<std::uint32_t>(random() % 17);
      std::vector<std::int8_t> s(length);
      for (auto& v : s) v = static_cast<std::int8_t>(random());
      SetSound(ch, s);
      StartSound(mixer, *table, ch, ch, ch % 3 == 0);
      model[static_cast<std::size_t>(ch)] = {
          true, ch % 3 == 0, 0, length, table->sounds[static_cast<std::size_t>(ch)].data.get()};
    }
    std::size_t total = 0;
    const std::size_t limit = rate < 100 ? 20000 : 400000;
    while (total < limit) {
      const std::size_t count = 1 + random() % 5000;
      const auto got = Mix(mixer, count);
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(got[i], ModelSample(model, step)) << "sample " << total + i;
      total += count;
      const auto channels = ChannelSnapshot(mixer);
      for (int c = 0; c < kChannelCount; ++c) {
        ASSERT_EQ(channels[static_cast<std::size_t>(c)].active != 0,
                  model[static_cast<std::size_t>(c)].active)
            << c;
        if (model[static_cast<std::size_t>(c)].active) {
          ASSERT_EQ(channels[static_cast<std::size_t>(c)].position,
                    model[static_cast<std::size_t>(c)].position)
              << c;
        }
      }
    }
  }
}

TEST_F(MixCase, ChannelChoiceAndReplacement) {
  SetSound(0, {1, 1, 1, 1});
  SetSound(1, {2, 2, 2, 2});
  SetSampleRate(mixer, 0);  // nothing moves on
  StartSound(mixer, *table, 0, 0, 1);
  StartSound(mixer, *table, 0, 1, 1);
  StartSound(mixer, *table, 1, 255, 0);  // first free: 2
  EXPECT_EQ(PlayingChannels(mixer), 0b111);
  EXPECT_EQ(ChannelSnapshot(mixer)[2].sound, 1);
  StartSound(mixer, *table, 0, 9, 0);  // any slot of 8 or more chooses the first free one: 3
  EXPECT_EQ(PlayingChannels(mixer), 0b1111);
  StartSound(mixer, *table, 1, 0, 0);  // replaces channel 0 from its first sample
  const auto c0 = ChannelSnapshot(mixer)[0];
  EXPECT_EQ(c0.sound, 1);
  EXPECT_EQ(c0.loop, 0);
  EXPECT_EQ(c0.position, 0.0);
  EXPECT_EQ(Mix(mixer, 1)[0], 250 * (2 + 1 + 2 + 1));
  for (int i = 4; i < 8; ++i) StartSound(mixer, *table, 0, 255, 0);
  EXPECT_EQ(PlayingChannels(mixer), 255);
  StartSound(mixer, *table, 1, 255, 1);  // all eight busy: nothing
  for (const Channel& c : ChannelSnapshot(mixer)) EXPECT_FALSE(c.loop == 1 && c.sound == 1);
}

// ---------------------------------------------------------------------------------------------
// The statements.

class StatementCase : public testing::CapturedSoundTest {
 protected:
  void SetUp() override {
    CapturedSoundTest::SetUp();
    for (int n = 0; n < 16; ++n) {
      SoundEntry& e = wa->sound.sounds[static_cast<std::size_t>(n)];
      e.length = 1000;
      e.data = std::make_unique<std::uint8_t[]>(1000);
      std::fill(e.data.get(), e.data.get() + 1000, static_cast<std::uint8_t>(n + 1));
    }
    wa->sound.last_sound = 15;
  }
  void Run(const std::string& script) { testing::RunScriptText(*wa, script); }
};

struct StartForm {
  const char* script;
  int mask;  // channels playing afterwards
  int channel, sound, loop;
};

class StartFormTest : public StatementCase, public ::testing::WithParamInterface<StartForm> {};

TEST_P(StartFormTest, ReadsTheWrittenForm) {
  SetSampleRate(mixer, 0);  // keep every started channel playing
  Run(GetParam().script);
  EXPECT_EQ(PlayingChannels(mixer), GetParam().mask);
  const Channel c = ChannelSnapshot(mixer)[static_cast<std::size_t>(GetParam().channel)];
  EXPECT_EQ(c.sound, GetParam().sound);
  EXPECT_EQ(c.loop, GetParam().loop);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StartFormTest,
    ::testing::Values(
        // One character after "pc" is passed over whatever it is, a digit included.
        StartForm{"pc12", 1, 0, 2, 0}, StartForm{"pcx3", 1, 0, 3, 0},
        StartForm{"pcx3.", 1, 0, 3, 1}, StartForm{"pcx12.", 1, 0, 12, 1},
        StartForm{"pcx3,5", 32, 5, 3, 0}, StartForm{"pcx3,5.", 32, 5, 3, 1},
        StartForm{"pcx 3 , 5", 1, 0, 3, 0},   // the "," must stand directly behind the sound
        StartForm{"pcx3, 5 .", 32, 5, 3, 0},  // and the "." directly behind the slot
        StartForm{"pcx@1,@2.", 1, 0, 0, 1},   // variables 1 and 2 are 0
        StartForm{"pcx3,-1", 0, 0, 0, 0},     // a negative slot starts nothing
        StartForm{"pcx300,2", 0, 2, 0, 0},    // nor a sound beyond 255
        StartForm{"PCX3,2.", 4, 2, 3, 1}));

TEST_F(StatementCase, StopWaitAndRate) {
  Run("pcx0,0. pcx0,1. pcx0,6");
  EXPECT_EQ(PlayingChannels(mixer), 0b0100'0011);
  Run("psx-255");  // -255 has bit 0 set only among bits 0 to 7
  EXPECT_EQ(PlayingChannels(mixer), 0b0100'0010);
  Run("pwt64");  // 1000 samples at 15600 Hz end; the loop on channel 1 goes on
  EXPECT_EQ(PlayingChannels(mixer), 0b10);
  Run("rate32767");
  EXPECT_EQ(RateStep(mixer), 32767 * kRateStepPerHz);
  Run("rate -1");
  EXPECT_EQ(RateStep(mixer), 32767 * kRateStepPerHz);
  Run("rate0");
  EXPECT_EQ(RateStep(mixer), 0.0);
}

// ---------------------------------------------------------------------------------------------
// The capture timeline and the close.

TEST(CaptureCase, ASoundStartedAtTBeginsAtSampleTTimes44100) {
  // T in microseconds after the timeline's start; the first loud sample is at T x 44100 / 1e6
  // (rounded down).
  struct Case {
    std::int64_t t_us;
    std::size_t first;
  };
  const Case cases[] = {{0, 0},          {1000, 44},       {22675, 999},
                        {250000, 11025}, {1000000, 44100}, {1234567, 54444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T " << c.t_us << " us");
    auto table = std::make_unique<SoundTable>();
    testing::CapturedSound captured;  // opens, and the settling second passes on the clock
    kernel::VirtualClock& clock = captured.clock;
    CaptureAudioDevice& capture = captured.capture;
    Mixer& mixer = captured.mixer;
    capture.StartTimeline();
    table->sounds[0].length = 8;
    table->sounds[0].data = std::make_unique<std::uint8_t[]>(8);
    std::fill(table->sounds[0].data.get(), table->sounds[0].data.get() + 8, 1);
    // The clock moves in small sleeps, as a script's waits move it.
    std::int64_t left = c.t_us;
    while (left > 0) {
      const std::int64_t d = std::min<std::int64_t>(left, 777);
      clock.Advance(d);
      left -= d;
    }
    StartSound(mixer, *table, 0, 0, 1);
    clock.Advance(10000);
    const auto& s = capture.samples();
    ASSERT_GT(s.size(), c.first);
    EXPECT_EQ(std::find(s.begin(), s.end(), 250) - s.begin(), static_cast<std::ptrdiff_t>(c.first));
  }
}

TEST(CaptureCase, NoPassRunsOnceTheOutputIsClosed) {
  // Without a device the null output mixes on its own thread; after CloseAudio a looping
  // channel does not move any more.
  tolp::testing::Platform().SetAudioDevice(nullptr);
  Mixer mixer;
  AudioOutput output;
  InitSound(mixer, output, kernel::GetAudioDevice());
  auto table = std::make_unique<SoundTable>();
  table->sounds[0].length = 100;
  table->sounds[0].data = std::make_unique<std::uint8_t[]>(100);
  StartSound(mixer, *table, 0, 0, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ChannelSnapshot(mixer)[0].position == 0.0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CloseAudio(mixer, output);
  const double at_close = ChannelSnapshot(mixer)[0].position;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ChannelSnapshot(mixer)[0].position, at_close);
  TermSound(mixer, output);
}

}  // namespace
}  // namespace tolp::sound
