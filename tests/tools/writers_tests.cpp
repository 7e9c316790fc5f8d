// Tests of the tool's file writers: indexed PNGs, WAV files, atomic outputs, Shift-JIS text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/progress.h"
#include "tools/tolp/shift_jis.h"
#include "tools/tolp/wav_writer.h"

namespace tolp::tool {
namespace {

using tolp::testing::TempDir;

// Checks each file writer by reading its output back: PNGs through libpng, WAV files through
// libsndfile and as raw bytes, and atomic writes by listing the directory afterwards. The
// Shift-JIS conversion and the progress line touch no file and are compared with fixed text. Each
// test that writes has its own TempDir, so a directory listing shows only what that test left
// behind.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  // directory_iterator gives entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(IndexedPng, KeepsIndicesAndMakesEntry255Transparent) {
  TempDir dir;
  // A 3 x 2 picture with colour indices and the transparent value.
  const std::uint8_t pixels[] = {0, 15, 255, 7, 255, 1};
  IndexedPngFormat format;
  // All 256 entries are filled, so that the transparent value 255 has a palette entry as well.
  format.palette.assign(256, Rgb{0, 0, 0});
  format.palette[1] = {31, 47, 255};
  format.palette[15] = {255, 255, 255};
  format.alpha.assign(256, 255);
  format.alpha[255] = 0;
  std::vector<std::uint8_t> png;
  std::string error;
  // The last number is the scale: 1 keeps 3 x 2, while the next test passes 3 and gets 9 x 6.
  ASSERT_TRUE(EncodeIndexedPng(pixels, 3, 2, 3, 1, format, png, &error)) << error;
  ASSERT_TRUE(WriteFileAtomically(dir.File("a.png"), png, &error)) << error;

  const auto read = tolp::testing::ReadPng(dir.File("a.png"));
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(read.bit_depth, 8);
  EXPECT_EQ(read.width, 3);
  EXPECT_EQ(read.height, 2);
  // Compares indices and not colours, so an encoder that reordered the palette would fail even if
  // the picture looked the same.
  EXPECT_EQ(read.indices, std::vector<std::uint8_t>(pixels, pixels + 6));
  // The transparent entry is the last one, so the alphas can't be cut short before it. Fatal
  // because alpha[255] is read next.
  ASSERT_EQ(read.alpha.size(), 256u);
  EXPECT_EQ(read.alpha[255], 0);
  EXPECT_EQ(read.alpha[15], 255);
  EXPECT_EQ(read.palette[1], (std::array<std::uint8_t, 3>{31, 47, 255}));
}

TEST(IndexedPng, ScalesByNearestNeighbourAndPacksSixteenColours) {
  TempDir dir;
  const std::uint8_t pixels[] = {1, 2, 3, 4, 20, 6};  // 20 has no entry: shown as entry 0
  IndexedPngFormat format;
  // Four bits hold the indices 0 to 15, which is why 20 can't be stored.
  format.bit_depth = 4;
  for (int i = 0; i < 16; ++i) format.palette.push_back({static_cast<std::uint8_t>(i * 16), 0, 0});
  std::vector<std::uint8_t> png;
  ASSERT_TRUE(EncodeIndexedPng(pixels, 3, 2, 3, 3, format, png, nullptr));
  ASSERT_TRUE(WriteFileAtomically(dir.File("s.png"), png, nullptr));
  const auto read = tolp::testing::ReadPng(dir.File("s.png"));
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.bit_depth, 4);
  EXPECT_EQ(read.width, 9);
  EXPECT_EQ(read.height, 6);
  // No alphas were set in the format, so the file has no tRNS chunk.
  EXPECT_TRUE(read.alpha.empty());
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 9; ++x) {
      // Integer division maps each 3 x 3 block to one source pixel: (5, 4) gives pixels[1 * 3 +
      // 1], which is 20, so entry 0 is expected there.
      const std::uint8_t expected = pixels[(y / 3) * 3 + x / 3];
      EXPECT_EQ(read.At(x, y), expected == 20 ? 0 : expected) << x << "," << y;
    }
  }
}

TEST(Wav, EightBitFilesStoreTheSignedSamplePlus128) {
  TempDir dir;
  const std::uint8_t samples[] = {0x00, 0x7F, 0x80, 0xFF, 0x01};  // 0, 127, -128, -1, 1
  std::string error;
  ASSERT_TRUE(WriteWav8(dir.File("s.wav"), samples, 5, 15600, &error)) << error;
  const auto wav = tolp::testing::ReadWav(dir.File("s.wav"));
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 15600);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_U8);
  // Looks at the stored bytes because ReadWav converts to 16 bits. The sum wraps within a byte:
  // 0x80 + 128 = 0x100 is stored as 0x00, and 0xFF as 0x7F. Five bytes is an odd length, and a
  // padding byte after them must not count as data.
  EXPECT_EQ(tolp::testing::WavDataBytes(dir.File("s.wav")),
            (std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x7F, 0x81}));
}

TEST(Wav, SixteenBitFilesHoldTheSamples) {
  TempDir dir;
  // Holds both ends of the 16-bit range, so clipping or a wrong sign would show.
  const std::int16_t samples[] = {0, 32767, -32768, -15536, 250};
  ASSERT_TRUE(WriteWav16(dir.File("m.wav"), samples, 5, 44100, nullptr));
  const auto wav = tolp::testing::ReadWav(dir.File("m.wav"));
  ASSERT_TRUE(wav.ok);
  EXPECT_EQ(wav.rate, 44100);
  EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples, std::vector<std::int16_t>(samples, samples + 5));
}

TEST(AtomicFile, LeavesOnlyTheFinalNameAndNothingWhenNotCommitted) {
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomically(dir.File("done.txt"), std::string("text"), nullptr));
  {
    // Goes out of scope without a commit while its temporary file exists, so the destructor has to
    // remove that file.
    AtomicFile abandoned(dir.File("abandoned.txt"));
    FILE* f = std::fopen(abandoned.temp_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("half", f);
    std::fclose(f);
  }
  // Also shows that the successful write left no temporary file beside done.txt.
  EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"done.txt"});
}

TEST(AtomicFile, AFailedWriteReportsTheReasonAndKeepsTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(WriteFileAtomically(dir.File("keep.txt"), std::string("old"), nullptr));
  std::string error;
  // The directory "missing" doesn't exist, so no file can be created there.
  EXPECT_FALSE(WriteFileAtomically(dir.File("missing/keep.txt"), std::string("new"), &error));
  EXPECT_EQ(error, "No such file or directory");
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(ReadWholeFile(dir.File("keep.txt"), back, nullptr));
  EXPECT_EQ(std::string(back.begin(), back.end()), "old");
}

struct ShiftJisCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string utf8;
  std::vector<std::uint64_t> bad;  // with a base offset of 100
};

class ShiftJisTest : public ::testing::TestWithParam<ShiftJisCase> {};

TEST_P(ShiftJisTest, Converts) {
  const ShiftJisCase& c = GetParam();
  // The base of 100 is added to each reported position: a bad byte at index 1 comes back as 101.
  const ShiftJisConversion r = ShiftJisToUtf8(c.bytes.data(), c.bytes.size(), 100);
  EXPECT_EQ(r.utf8, c.utf8);
  EXPECT_EQ(r.bad_offsets, c.bad);
}

// A byte that can't be converted becomes U+FFFD (EF BF BD) and the text after it is kept. In the
// last case 0x82 is the first half of a two-byte character with nothing after it, so its own
// position, 100 + 2, is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShiftJisTest,
    ::testing::Values(
        // "読み込み..." as the menu has it.
        ShiftJisCase{"Kanji",
                     {0x93, 0xC7, 0x82, 0xDD, 0x8D, 0x9E, 0x82, 0xDD, '.', '.', '.'},
                     "\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF...",
                     {}},
        ShiftJisCase{"HalfWidthKatakana", {'a', 0xB1, '\r', '\n'}, "a\xEF\xBD\xB1\r\n", {}},
        ShiftJisCase{"InvalidByte", {'x', 0xFF, 'y'}, "x\xEF\xBF\xBDy", {101}},
        ShiftJisCase{"CutOffAtTheEnd", {'o', 'k', 0x82}, "ok\xEF\xBF\xBD", {102}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressBar, ShowsTheFractionOrOnlyTheSecondsWhenTheTotalIsUnknown) {
  // The bar has 30 cells, so 15 / 30 fills 15 of them.
  EXPECT_EQ(ProgressBar::Line(15, 30), "[###############...............]  50%  15.0 s / 30.0 s");
  // Past the total, the bar and the percentage stop at 100 while the seconds show the real value.
  EXPECT_EQ(ProgressBar::Line(45, 30), "[##############################] 100%  45.0 s / 30.0 s");
  // A total of 0 stands for unknown, so there is no fraction to show.
  EXPECT_EQ(ProgressBar::Line(2.5, 0), "rendered 2.5 s");
}

}  // namespace
}  // namespace tolp::tool
