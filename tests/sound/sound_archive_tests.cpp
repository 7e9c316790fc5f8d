// The sound archive loader: record types, end rules, ADPCM state carry-over, cut records.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/sound/adpcm.h"
#include "engine/sound/sound_archive.h"
#include "tests/support/sound_archive_builder.h"
#include "tests/support/sound_archive_fixture.h"

namespace tolp::sound {
namespace {

using testing::Bytes;
using testing::SoundArchiveBuilder;

// Load returns 1 for success and 0 for failure, not a number of sounds. Its second argument is the
// chunk's own offset, which is added into diagnostic.offset.
class SoundArchiveTest : public testing::SoundArchiveFixture {};

TEST_F(SoundArchiveTest, WrongMagicFailsAndStoresNothing) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Magic({'P', 'K', 'X'}).Raw({1, 2}).Build(), 1234), 0);
  EXPECT_EQ(table->last_sound, -1);
  EXPECT_TRUE(diagnostic.failed);
  EXPECT_EQ(diagnostic.offset, 1234u);
  // A chunk shorter than the magic fails like one with a wrong magic.
  EXPECT_EQ(Load({'P', 'K'}), 0);
}

TEST_F(SoundArchiveTest, RawRecordsAreTakenUnchangedAndNumberedInOrder) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({1, 2, 3}).Raw({0x80, 0xFF}).End().Build()), 1);
  EXPECT_EQ(table->last_sound, 1);
  EXPECT_EQ(Samples(0), (Bytes{1, 2, 3}));
  EXPECT_EQ(Samples(1), (Bytes{0x80, 0xFF}));
  EXPECT_FALSE(diagnostic.failed);
}

// A raw record's bytes are its samples: the sound is played from the chunk (the loaded file)
// itself, with no buffer of its own; an ADPCM record's are decoded into one.
TEST_F(SoundArchiveTest, RawSamplesAreReadInPlaceAndAdpcmDecodedApart) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({1, 2, 3}).Adpcm({0x12}).Raw({7}).End().Build()), 1);
  const std::uint8_t* chunk = chunks_.back().get();
  EXPECT_EQ(table->sounds[0].data, nullptr);
  EXPECT_EQ(SoundSamples(table->sounds[0]), chunk + 40 + 23);
  ASSERT_NE(table->sounds[1].data, nullptr);
  EXPECT_EQ(SoundSamples(table->sounds[1]), table->sounds[1].data.get());
  EXPECT_EQ(SoundSamples(table->sounds[2]), chunk + 40 + 26 + 24 + 23);
  ReleaseSounds(*table);
  for (int n = 0; n <= 2; ++n) EXPECT_EQ(SoundSamples(table->sounds[n]), nullptr) << n;
}

// An empty record still uses up a number, so the record after it becomes sound 1.
TEST_F(SoundArchiveTest, EmptyRawRecordGivesAnEmptySound) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({}).Raw({9}).End().Build()), 1);
  EXPECT_EQ(table->last_sound, 1);
  EXPECT_EQ(table->sounds[0].length, 0u);
  EXPECT_EQ(Samples(1), (Bytes{9}));
}

struct EndCase {
  const char* name;
  Bytes chunk;
  int sounds;
};

class SoundArchiveEndTest : public SoundArchiveTest,
                            public ::testing::WithParamInterface<EndCase> {};

TEST_P(SoundArchiveEndTest, EndsThere) {
  EXPECT_EQ(Load(GetParam().chunk), 1);
  // last_sound is -1 while nothing is stored, so adding 1 gives the number of sounds.
  EXPECT_EQ(table->last_sound + 1, GetParam().sounds);
}

// Bit 7 of the type byte ends the archive whatever the other bits are, as 0x80, 0x81 and 0xFE
// show. Without it, bit 0 chooses ADPCM over raw. The counts also prove that records behind an end
// are not read.
INSTANTIATE_TEST_SUITE_P(
    Ends, SoundArchiveEndTest,
    ::testing::Values(
        EndCase{"FirstRecordEnd", SoundArchiveBuilder().End(0x80).Raw({1}).Build(), 0},
        EndCase{"End81", SoundArchiveBuilder().Raw({1}).End(0x81).Raw({1}).Build(), 1},
        EndCase{"EndFE", SoundArchiveBuilder().Raw({1}).End(0xFE).Raw({1}).Build(), 1},
        EndCase{"HeaderOnly", SoundArchiveBuilder().Build(), 0},
        // A type byte in the chunk's last byte ends the archive whatever its value.
        EndCase{"TypeByteIsLastByte", SoundArchiveBuilder().Append({0x00}).Build(), 0},
        EndCase{"LastByteAfterRecord", SoundArchiveBuilder().Raw({1}).Append({0x00}).Build(), 1},
        EndCase{"NoEndRecord", SoundArchiveBuilder().Raw({1}).Raw({2}).Build(), 2},
        // Other bits of the type byte are ignored: 0x02 and 0x7E raw, 0x03 ADPCM.
        EndCase{"OtherTypeBits",
                SoundArchiveBuilder().Raw({1}, 0x02).Raw({1}, 0x7E).Adpcm({0}, 0x03).End().Build(),
                3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundArchiveTest, TypeBitsChooseRawOrAdpcm) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({5, 6}, 0x7E).Adpcm({0x00}, 0x03).End().Build()), 1);
  EXPECT_EQ(Samples(0), (Bytes{5, 6}));
  EXPECT_EQ(table->sounds[1].length, 2u);  // ADPCM: two samples per byte
}

TEST_F(SoundArchiveTest, AdpcmRecordIsPrimedAndDecodedLowCodeFirst) {
  // Priming from zero leaves predictor 192 at index 0. Byte 0x70: code 0 -> 194 (12), then
  // code 7 -> +30 = 224 (14), index 8.
  EXPECT_EQ(Load(SoundArchiveBuilder().Adpcm({0x70}).End().Build()), 1);
  EXPECT_EQ(Samples(0), (Bytes{12, 14}));
  EXPECT_EQ(table->adpcm.predictor, 224);
  EXPECT_EQ(table->adpcm.step_index, 8);
}

// Both primings come to 96 codes 0. From zero they add 96 x 2 = 192; from index 8 they are 9 codes
// while the index falls and 87 more at index 0. 423 and 425 both give 26 when divided by 16.
TEST_F(SoundArchiveTest, AdpcmStateCarriesFromRecordToRecord) {
  // After the first record (index 8, predictor 224) the priming adds 4+3+3+3+2+2+2+2+2 = 23
  // for indices 8 down to 0 and 87 x 2 = 174 at index 0: 421. Then two codes 0: 423, 425.
  EXPECT_EQ(Load(SoundArchiveBuilder().Adpcm({0x70}).Adpcm({0x00}).End().Build()), 1);
  EXPECT_EQ(Samples(1), (Bytes{26, 26}));
}

// The raw record in between leaves the ADPCM state alone: the last sound equals the one from two
// ADPCM records in a row.
TEST_F(SoundArchiveTest, AdpcmStateAndNumbersCarryFromArchiveToArchive) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Adpcm({0x70}).End().Build()), 1);
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({7}).Adpcm({0x00}).End().Build()), 1);
  EXPECT_EQ(table->last_sound, 2);
  EXPECT_EQ(Samples(1), (Bytes{7}));
  EXPECT_EQ(Samples(2), (Bytes{26, 26}));
}

TEST_F(SoundArchiveTest, ResetMakesEveryLoadDecodeAlike) {
  const Bytes chunk = SoundArchiveBuilder().Adpcm({0x37, 0x9F, 0x12}).End().Build();
  EXPECT_EQ(Load(chunk), 1);
  const Bytes first = Samples(0);
  table = std::make_unique<SoundTable>();
  EXPECT_EQ(Load(chunk), 1);
  EXPECT_EQ(Samples(0), first);
}

// 94 samples are fewer than the 96 codes of the priming, so priming output counted into the sound
// would show in its length.
TEST_F(SoundArchiveTest, ShortAdpcmRecordYieldsOnlyItsOwnSamples) {
  Bytes data(47, 0x11);
  EXPECT_EQ(Load(SoundArchiveBuilder().Adpcm(data).End().Build()), 1);
  EXPECT_EQ(table->sounds[0].length, 94u);
}

TEST_F(SoundArchiveTest, LongAdpcmRecordDecodesLikeTheDecoder) {
  Bytes data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<std::uint8_t>(i * 73));
  EXPECT_EQ(Load(SoundArchiveBuilder().Adpcm(data).End().Build()), 1);
  AdpcmState decoder;
  PrimeAdpcm(decoder);
  const Bytes got = Samples(0);
  ASSERT_EQ(got.size(), 2000u);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(static_cast<std::int8_t>(got[2 * i]), DecodeAdpcmNibble(decoder, data[i] & 15));
    ASSERT_EQ(static_cast<std::int8_t>(got[2 * i + 1]), DecodeAdpcmNibble(decoder, data[i] >> 4));
  }
}

TEST_F(SoundArchiveTest, The257thSoundFailsTheLoad) {
  SoundArchiveBuilder full;
  for (int i = 0; i < 256; ++i) full.Raw({static_cast<std::uint8_t>(i)});
  EXPECT_EQ(Load(full.End().Build()), 1);
  EXPECT_EQ(table->last_sound, 255);
  EXPECT_EQ(Samples(255), (Bytes{255}));

  table = std::make_unique<SoundTable>();
  full.Raw({1}).End();  // after the first End: not read
  EXPECT_EQ(Load(full.Build()), 1);

  table = std::make_unique<SoundTable>();
  SoundArchiveBuilder over;
  for (int i = 0; i < 257; ++i) over.Raw({1});
  EXPECT_EQ(Load(over.End().Build(), 100), 0);
  EXPECT_EQ(table->last_sound, 255);
  EXPECT_TRUE(diagnostic.failed);
  // A raw record with one sample takes 24 bytes: the type byte, 22 header bytes and the sample.
  // The sum is 100 + 40 + 6144 = 6284.
  EXPECT_EQ(diagnostic.offset, 100u + 40u + 256u * 24u);  // the 257th record
}

// The limit counts the sounds in the table, not those in one archive. Sound 255 takes the last
// place and stays, although the record after it fails the load.
TEST_F(SoundArchiveTest, TheNextArchiveCannotGoPast256Either) {
  SoundArchiveBuilder first;
  for (int i = 0; i < 255; ++i) first.Raw({1});
  EXPECT_EQ(Load(first.End().Build()), 1);
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({2}).Raw({3}).End().Build()), 0);
  EXPECT_EQ(table->last_sound, 255);
  EXPECT_EQ(Samples(255), (Bytes{2}));
}

TEST_F(SoundArchiveTest, RawRecordRunningPastTheChunkKeepsWhatIsThere) {
  const Bytes chunk = SoundArchiveBuilder().Record(0x00, {1, 2, 3, 4}, 1000).Build();
  EXPECT_EQ(Load(chunk), 1);
  EXPECT_EQ(table->last_sound, 0);
  EXPECT_EQ(Samples(0), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(diagnostic.failed);
}

// The stated length has to be cut to the one byte present before it becomes a sample count:
// 0xFFFFFFFF doubled does not fit in 32 bits.
TEST_F(SoundArchiveTest, AdpcmRecordRunningPastTheChunkKeepsWhatIsThere) {
  const Bytes chunk = SoundArchiveBuilder().Record(0x01, {0x70}, 0xFFFFFFFF).Build();
  EXPECT_EQ(Load(chunk), 1);
  EXPECT_EQ(Samples(0), (Bytes{12, 14}));
}

TEST_F(SoundArchiveTest, RecordEndingAtTheChunkEndIsWhole) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({1}).Raw({4, 5, 6}).Build()), 1);
  EXPECT_EQ(Samples(1), (Bytes{4, 5, 6}));
}

TEST_F(SoundArchiveTest, RecordHeaderCutByTheChunkEndGivesAnEmptySound) {
  // A type byte and ten of the 22 header bytes that follow it.
  const Bytes chunk =
      SoundArchiveBuilder().Raw({1}).Append({0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).Build();
  EXPECT_EQ(Load(chunk), 1);
  EXPECT_EQ(table->last_sound, 1);
  EXPECT_EQ(table->sounds[1].length, 0u);
  EXPECT_EQ(SoundSamples(table->sounds[1]), nullptr);
}

TEST_F(SoundArchiveTest, RandomChunksStayInsideTheirBytes) {
  // Random record bytes behind a valid magic; run under the address sanitizer, a read outside
  // the chunk fails. Every stored sound fits in what the chunk holds.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // With one table for all rounds the numbers would run on until the 256 places were full, and
    // Load would return 0.
    table = std::make_unique<SoundTable>();
    Bytes chunk = SoundArchiveBuilder().Build();
    const std::size_t extra = random() % 200;
    for (std::size_t i = 0; i < extra; ++i) {
      // Mostly small bytes, so that lengths are often short enough to be read whole.
      chunk.push_back(static_cast<std::uint8_t>(random() % 3 ? random() % 8 : random()));
    }
    const int result = Load(chunk);
    // At most 199 random bytes hold no more than nine records, the last one cut, so the limit of
    // 256 is out of reach and Load must succeed.
    EXPECT_EQ(result, 1);
    std::uint64_t total = 0;
    for (int n = 0; n <= table->last_sound; ++n)
      total += table->sounds[static_cast<std::size_t>(n)].length;
    // Twice the chunk size, because an ADPCM byte yields two samples.
    EXPECT_LE(total, 2 * chunk.size());
  }
}

TEST_F(SoundArchiveTest, ReleaseSoundsDropsDataAndKeepsLengths) {
  EXPECT_EQ(Load(SoundArchiveBuilder().Raw({1, 2}).End().Build()), 1);
  ReleaseSounds(*table);
  ReleaseSounds(*table);
  EXPECT_EQ(SoundSamples(table->sounds[0]), nullptr);
  EXPECT_EQ(table->sounds[0].length, 2u);
}

}  // namespace
}  // namespace tolp::sound
