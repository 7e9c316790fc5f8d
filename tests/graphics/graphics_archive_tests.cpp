// Tests of the graphics archive loader and its plane-code decoder, on archives built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/pages.h"
#include "tests/support/graphics_archive_builder.h"

namespace tolp::graphics {
namespace {

using testing::ArchiveBytes;
using testing::GraphicsArchiveBuilder;
using testing::ImageRecordOptions;
using testing::PlaneCodes;

// Stands for a pixel inside an image's rectangle that no code wrote. The expected rows below are
// spelled with it.
constexpr std::uint8_t T = kTransparent;

// Each test gets a new fixture, so tables, latches and canvas start fresh. Within one test,
// repeated Load calls share the state: images are appended and latches carry over, and several
// tests rely on both.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = NewState(); }
  // EXPECT_TRUE rather than ASSERT_TRUE, because a fatal assertion returns without a value and so
  // cannot stand in a function that returns one.
  static std::unique_ptr<GraphicsState> NewState() {
    auto state = std::make_unique<GraphicsState>();
    EXPECT_TRUE(AllocatePlanes(state->pages));
    return state;
  }
  // The pixels are decoded while the archive is in memory, as the first draws would.
  int Load(const ArchiveBytes& bytes, std::uint64_t chunk_offset = 0) {
    // The result is kept until the decoding is done. chunk_offset is added to the offset of a
    // reported failure, so it matters only to tests that read the diagnostic.
    const int ok =
        LoadGraphicsArchive(*state_, bytes.data(), bytes.size(), &diagnostic_, chunk_offset);
    // Runs even after a failed load, so images read before the failure are decoded as well.
    DecodeAllImages(state_->images);
    return ok;
  }
  const ImageEntry& Image(int n) { return state_->images.images[n]; }
  /// The pixel (x, y) of image n, counted from its top-left corner.
  std::uint8_t Pixel(int n, int x, int y) {
    const ImageEntry& e = Image(n);
    // right is inclusive, hence the + 1 in the row stride. With left 0 and right 15 a row takes 16
    // bytes, and pixel (8, 1) is at index 24.
    return e.pixels[static_cast<std::size_t>(y) * (e.right - e.left + 1) + x];
  }
  /// The 8 pixels of group g of row y of image n.
  std::vector<std::uint8_t> Group(int n, int g, int y) {
    std::vector<std::uint8_t> out;
    // A group is the eight pixels painted by one write, so group 1 covers x from 8 to 15. Both g
    // and y count from the image's corner, not the canvas's.
    for (int i = 0; i < 8; ++i) out.push_back(Pixel(n, g * 8 + i, y));
    return out;
  }
  bool CanvasIsZero() {
    // Checks that decoding cleaned up after itself: whatever an image painted must be gone from
    // plane 0 once Load returns, or it would show through in the next image.
    const std::uint8_t* canvas = state_->pages.work_plane[0].get();
    for (std::size_t i = 0; i < kPlaneBytes; ++i)
      if (canvas[i] != 0) return false;
    return true;
  }

  std::unique_ptr<GraphicsState> state_;
  // Kept across the Load calls of a test, so a test that expects two failures clears it in
  // between.
  kernel::LoadDiagnostic diagnostic_;
};

// What latches 0x80, 0, 0, 0 paint. The highest bit of a latch is the leftmost pixel, and latch n
// contributes 1 << n to the colour, so latch 0 alone gives colour 1.
const std::vector<std::uint8_t> kColour1Left = {1, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kClear = {T, T, T, T, T, T, T, T};

// The load code 0xF3 fills the four latches and itself writes row 0. 0x09 repeats the write on
// rows 1 and 2, and 0x0F ends the image, which leaves row 3 and the whole of group 1 clear.
TEST_F(ArchiveTest, WorkedExamplePaintsOneGroupDownThreeRows) {
  GraphicsArchiveBuilder archive;
  archive.Image(0, 0, 1, 3, std::vector<std::uint8_t>{0xF3, 0x80, 0x00, 0x00, 0x00, 0x09, 0x0F});
  ASSERT_EQ(Load(archive.Build()), 1);
  ASSERT_EQ(state_->images.image_count, 1u);
  const ImageEntry& e = Image(0);
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.right, 15);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.bottom, 3);
  // The edges are inclusive groups and rows: groups 0 to 1 make 16 pixels, rows 0 to 3 make 4
  // lines, and a pixel takes one byte.
  EXPECT_EQ(e.size, 64u);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(Group(0, 0, y), kColour1Left) << y;
    EXPECT_EQ(Group(0, 1, y), kClear) << y;
  }
  EXPECT_EQ(Group(0, 0, 3), kClear);
  EXPECT_TRUE(CanvasIsZero());
  EXPECT_EQ(state_->pages.draw_page, 0);
}

TEST_F(ArchiveTest, EdgesInEitherOrderAndBothNameLengths) {
  GraphicsArchiveBuilder archive;
  ImageRecordOptions wide;
  wide.type = 4;
  // The larger group and row come first here, and the loader must sort them. Groups 4 to 10 become
  // pixels 4 * 8 = 32 to 10 * 8 + 7 = 87.
  archive.Image(10, 100, 4, 20, PlaneCodes().End(), wide);
  archive.Image(10, 100, 4, 20, PlaneCodes(), {});  // f4 = 0: no code is read
  ASSERT_EQ(Load(archive.Build()), 1);
  ASSERT_EQ(state_->images.image_count, 2u);
  for (int n = 0; n < 2; ++n) {
    const ImageEntry& e = Image(n);
    EXPECT_EQ(e.left, 32);
    EXPECT_EQ(e.right, 87);
    EXPECT_EQ(e.top, 20);
    EXPECT_EQ(e.bottom, 100);
    EXPECT_EQ(e.size, 56u * 81u);
    // A fatal assertion, so that a wrong image stops at its first bad pixel instead of reporting
    // up to 4536 of them.
    for (std::uint32_t i = 0; i < e.size; ++i) ASSERT_EQ(e.pixels[i], T);
  }
  EXPECT_EQ(Image(0).kind, 4);
}

// A level v becomes v * 16 + 15, except that 0 stays 0: 1 gives 31, 2 gives 47 and 15 gives 255.
// Level 16 gives 271, so a stored channel must be wider than a byte.
TEST_F(ArchiveTest, PaletteRecordsConvertLevels) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  levels[0] = {1, 2, 15};
  levels[15] = {0, 16, 3};  // above 15 is not limited
  GraphicsArchiveBuilder archive;
  archive.Palette(levels).Palette({});
  ASSERT_EQ(Load(archive.Build()), 1);
  EXPECT_EQ(state_->palettes.palette_count, 2u);
  const Palette& p = state_->palettes.palettes[0];
  EXPECT_EQ(p[0].red, 31);
  EXPECT_EQ(p[0].green, 47);
  EXPECT_EQ(p[0].blue, 255);
  EXPECT_EQ(p[15].red, 0);
  EXPECT_EQ(p[15].green, 271);
  EXPECT_EQ(p[15].blue, 63);
}

TEST_F(ArchiveTest, LatchesCarryOverFromImageToImageAndArchiveToArchive) {
  GraphicsArchiveBuilder first;
  first.Image(0, 0, 0, 0, PlaneCodes().Load(0xF, {0x80, 0, 0, 0x01}).End());
  first.Image(0, 0, 0, 0, PlaneCodes().Run(1).End());  // no load: the latches as left
  GraphicsArchiveBuilder second;
  // Mask 0x2 replaces latch 1 and leaves the others as the first archive set them. 0xFF there adds
  // 2 to each pixel, turning 1, 0 and 8 into 3, 2 and 10.
  second.Image(0, 0, 0, 0, PlaneCodes().Load(0x2, {0xFF}).End());  // latch 1 only
  ASSERT_EQ(Load(first.Build()), 1);
  ASSERT_EQ(Load(second.Build()), 1);
  ASSERT_EQ(state_->images.image_count, 3u);
  const std::vector<std::uint8_t> carried = {1, 0, 0, 0, 0, 0, 0, 8};
  EXPECT_EQ(Group(0, 0, 0), carried);
  EXPECT_EQ(Group(1, 0, 0), carried);
  const std::vector<std::uint8_t> third = {3, 2, 2, 2, 2, 2, 2, 10};
  EXPECT_EQ(Group(2, 0, 0), third);
  EXPECT_EQ(state_->decoder.plane_latch[0], 0x80);
  EXPECT_EQ(state_->decoder.plane_latch[1], 0xFF);
}

TEST_F(ArchiveTest, InterlaceWritesEveryOtherRow) {
  GraphicsArchiveBuilder archive;
  // The load writes row 0 and the run writes twice more, each step moving two rows down: rows 0, 2
  // and 4. A load with mask 0 fills latch 0 and still writes, unlike the mask 0 forms of Repeat
  // and Pair.
  archive.Image(0, 0, 0, 5, PlaneCodes().Interlace().Load(0, {0x80}).Run(2).End());
  ASSERT_EQ(Load(archive.Build()), 1);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(Group(0, 0, y), y % 2 == 0 ? kColour1Left : kClear) << y;
}

// One double code and the rows it should paint. The number of rows is the count byte divided by 4,
// or by 5 when interlaced, rounded down.
struct DoubleCase {
  bool interlaced;
  std::uint8_t count_byte;
  std::vector<int> painted_rows;  // of rows 0 to 3, groups 0 and 1
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// The int conversion prints the count as a number, since a uint8_t would be streamed as a
// character.
void PrintTo(const DoubleCase& c, std::ostream* os) {
  *os << (c.interlaced ? "interlaced, " : "") << "count byte " << int{c.count_byte};
}

class DoubleGroupTest : public ArchiveTest, public ::testing::WithParamInterface<DoubleCase> {};

TEST_P(DoubleGroupTest, PaintsNeighbouringGroupsDownTheRows) {
  const DoubleCase& c = GetParam();
  PlaneCodes codes;
  // Setting the latch without a write also leaves the position at row 0, group 0, so whatever
  // appears in the image comes from the double code alone.
  codes.Repeat(0, 2, {0x80});  // mask 0: latch 0 = 0x80, nothing written
  if (c.interlaced) codes.Interlace();
  codes.Double(c.count_byte).End();
  GraphicsArchiveBuilder archive;
  archive.Image(0, 0, 2, 3, codes);
  ASSERT_EQ(Load(archive.Build()), 1);
  for (int y = 0; y < 4; ++y) {
    const bool painted =
        std::find(c.painted_rows.begin(), c.painted_rows.end(), y) != c.painted_rows.end();
    EXPECT_EQ(Group(0, 0, y), painted ? kColour1Left : kClear) << y;
    EXPECT_EQ(Group(0, 1, y), painted ? kColour1Left : kClear) << y;
    // The rectangle is one group wider than the pair, to catch a write that spills to the right.
    EXPECT_EQ(Group(0, 2, y), kClear) << y;
  }
}

// 10 div 5 gives two rows, which interlacing puts at 0 and 2. 3 div 4 gives none, so a count that
// small must paint nothing at all.
INSTANTIATE_TEST_SUITE_P(Counts, DoubleGroupTest,
                         ::testing::Values(DoubleCase{false, 9, {0, 1}},  // 9 div 4
                                           DoubleCase{true, 9, {0}},      // 9 div 5
                                           DoubleCase{true, 10, {0, 2}}, DoubleCase{false, 3, {}}));

TEST_F(ArchiveTest, SkipsWrapAtFifteenBits) {
  GraphicsArchiveBuilder archive;
  // 32767 + 81 wraps to 80: row 1, group 0.
  archive.Image(0, 0, 0, 2, PlaneCodes().Skip(32767).Skip(81).Load(0, {0x80}).End());
  // Without the wrap the position would be 32848, which is row 410, group 48, and the image would
  // stay clear. The wrap belongs to skips: runs do go past 32767, as the test that paints down to
  // row 479 needs.
  ASSERT_EQ(Load(archive.Build()), 1);
  EXPECT_EQ(Group(0, 0, 0), kClear);
  EXPECT_EQ(Group(0, 0, 1), kColour1Left);
  EXPECT_EQ(Group(0, 0, 2), kClear);
}

// Each write moves one row down, so the codes fill rows 0 to 4 in turn. Rows 3 and 4 combine the
// new latch 3 with the 0x20 left in latch 0, giving colour 1 at pixel 2 and colour 8 at pixel 7,
// then 6.
TEST_F(ArchiveTest, OtherLatchCodesLoadAndWrite) {
  PlaneCodes codes;
  codes.Repeat(0x1, 3, {0x80, 0x40, 0x20});  // three groups down with a moving pixel
  codes.Pair(0x8, {0x01, 0x02});             // latch 3: two more groups
  codes.Repeat(0x0, 2, {0x01});              // mask 0: latch 0 = 1, nothing written
  codes.Pair(0x0, {0xFF});                   // mask 0: latch 0 = 0xFF, nothing written
  codes.Raw({0x3F, 0x0F});                   // nothing, then the end
  GraphicsArchiveBuilder archive;
  archive.Image(0, 0, 0, 5, codes);
  ASSERT_EQ(Load(archive.Build()), 1);
  EXPECT_EQ(Pixel(0, 0, 0), 1);
  EXPECT_EQ(Pixel(0, 1, 1), 1);
  EXPECT_EQ(Pixel(0, 2, 2), 1);
  EXPECT_EQ(Pixel(0, 2, 3), 1);  // latch 0 still 0x20; latch 3 = 0x01 makes pixel 7 colour 8
  EXPECT_EQ(Pixel(0, 2, 4), 1);
  EXPECT_EQ(Pixel(0, 7, 3), 8);
  EXPECT_EQ(Pixel(0, 6, 4), 8);
  // Row 5 is where the next write would land, so it shows that the mask 0 codes wrote nothing. The
  // latch check after it shows that they were still carried out.
  EXPECT_EQ(Group(0, 0, 5), kClear);
  EXPECT_EQ(state_->decoder.plane_latch[0], 0xFF);
}

TEST_F(ArchiveTest, WritesBelowTheCanvasAreDroppedAndRectanglesCutToIt) {
  PlaneCodes codes;
  codes.Skip(32000 + 78);                         // row 400, group 78
  codes.Load(0, {0x80}).Run(63).Run(16).Run(30);  // rows 400-479, then 30 dropped writes
  codes.End();
  GraphicsArchiveBuilder archive;
  // Groups 78 to 85 are cut to 78 and 79, and rows 470 to 500 to 470 to 479. That leaves 16 by 10
  // pixels, the 160 bytes expected below.
  archive.Image(78, 470, 85, 500, codes);
  ASSERT_EQ(Load(archive.Build()), 1);
  const ImageEntry& e = Image(0);
  EXPECT_EQ(e.left, 624);
  EXPECT_EQ(e.right, 639);
  EXPECT_EQ(e.top, 470);
  EXPECT_EQ(e.bottom, 479);
  ASSERT_EQ(e.size, 160u);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(Group(0, 0, y), kColour1Left) << y;
    EXPECT_EQ(Group(0, 1, y), kClear) << y;
  }
  // Rows 400 to 469 were painted outside the rectangle, so clearing just the rectangle would not
  // be enough.
  EXPECT_TRUE(CanvasIsZero());
}

// The canvas ends at group 79 and row 479. Such images still take their place in the table, so the
// numbers of later images do not shift.
TEST_F(ArchiveTest, ARectangleWhollyOutsideTheCanvasIsEmpty) {
  GraphicsArchiveBuilder archive;
  archive.Image(80, 0, 90, 10, PlaneCodes().End());
  archive.Image(0, 480, 1, 490, PlaneCodes().End());
  ASSERT_EQ(Load(archive.Build()), 1);
  EXPECT_EQ(state_->images.image_count, 2u);
  EXPECT_EQ(Image(0).size, 0u);
  EXPECT_EQ(Image(1).size, 0u);
}

TEST_F(ArchiveTest, AnImageWhoseDataRunsOutEndsThere) {
  GraphicsArchiveBuilder archive;
  ImageRecordOptions long_length;
  long_length.length = 1000;  // reaches beyond the chunk
  archive.Image(0, 0, 0, 3, std::vector<std::uint8_t>{0xF3, 0x80, 0, 0, 0, 0x09}, long_length);
  ASSERT_EQ(Load(archive.Build()), 1);
  EXPECT_EQ(state_->images.image_count, 1u);
  EXPECT_EQ(Group(0, 0, 2), kColour1Left);
  EXPECT_EQ(Group(0, 0, 3), kClear);

  // A latch load cut short by the end of the chunk keeps the bytes it got.
  GraphicsArchiveBuilder cut;
  // The code asks for four latch bytes and finds two. Latches 0 and 1 change, but the write that
  // would follow a complete load does not happen.
  cut.Image(0, 0, 0, 0, std::vector<std::uint8_t>{0xF3, 0x11, 0x22});
  ASSERT_EQ(Load(cut.Build()), 1);
  EXPECT_EQ(state_->decoder.plane_latch[0], 0x11);
  EXPECT_EQ(state_->decoder.plane_latch[1], 0x22);
  EXPECT_EQ(Group(1, 0, 0), kClear);  // no write
}

// Bytes that start no known record stand before each image. Kind, pixels and left edge together
// show that reading resumed exactly at the record's type byte, not somewhere inside its name.
TEST_F(ArchiveTest, ResynchronisationResumesAtTheRecordOfTheNextMagName) {
  GraphicsArchiveBuilder archive;
  archive.Raw({7, 0x99, 0xAB, 'x', 200});
  archive.Image(0, 0, 0, 0, PlaneCodes().Load(0, {0x80}).End(), testing::Record(3, "pic.mag"));
  archive.Raw({6});
  archive.Image(1, 0, 1, 0, PlaneCodes().End(), testing::Record(2, "second.mag"));
  ASSERT_EQ(Load(archive.Build()), 1) << diagnostic_.reason;
  ASSERT_EQ(state_->images.image_count, 2u);
  EXPECT_EQ(Image(0).kind, 3);
  EXPECT_EQ(Group(0, 0, 0), kColour1Left);
  EXPECT_EQ(Image(1).kind, 2);
  EXPECT_EQ(Image(1).left, 8);
}

// One malformed chunk and the failure it must report. reason_part is just a fragment of the
// message, so the wording around it may change.
struct FailureCase {
  const char* what;
  ArchiveBytes bytes;
  std::uint64_t offset;  // of the failure, in the chunk
  const char* reason_part;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

ArchiveBytes Bytes(std::initializer_list<std::uint8_t> b) { return ArchiveBytes(b); }

ArchiveBytes Header() { return GraphicsArchiveBuilder().Build(); }

ArchiveBytes With(ArchiveBytes base, std::initializer_list<std::uint8_t> tail) {
  base.insert(base.end(), tail);
  return base;
}

ArchiveBytes TruncatedPalette() {
  ArchiveBytes b = GraphicsArchiveBuilder().Palette({}).Build();
  b.pop_back();
  return b;
}

// The image has no codes, so the last byte of the chunk belongs to the record's header. With codes
// present, the cut would merely shorten the image data, which is not an error.
ArchiveBytes TruncatedImageHeader() {
  ArchiveBytes b =
      GraphicsArchiveBuilder().Image(0, 0, 0, 0, PlaneCodes(), testing::Record(2)).Build();
  b.pop_back();
  return b;
}

std::vector<FailureCase> FailureCases() {
  // Faults of the 40-byte header are reported at 0, and a faulty first record at 40, where it
  // starts. The case that steps back onto 5 reports 41, the byte it landed on.
  return {
      {"three bytes", Bytes({'A', 'K', '5'}), 0, "AK5"},
      {"wrong magic",
       With(Bytes({'A', 'K', '4'}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       0, "AK5"},
      {"short header", Bytes({'A', 'K', '5', 0, 0}), 0, "40-byte"},
      {"truncated palette", TruncatedPalette(), 40, "palette record runs past"},
      {"truncated image header", TruncatedImageHeader(), 40, "header runs past"},
      {"no mag name", With(Header(), {9, '.', 'm', 'a', 'g'}), 40, "no \".mag\""},
      {"steps back onto 5", With(Header(), {9, 5, 8, '.', 'm', 'a', 'g', 0}), 41, "value 5"},
      {"steps back before itself", With(Header(), {9, 8, '.', 'm', 'a', 'g', 0}), 40,
       "its own type byte"},
      {"type 5 steps back onto itself", With(Header(), {5, '.', 'm', 'a', 'g', 0}), 40,
       "its own type byte"},
  };
}

class ArchiveFailureTest : public ArchiveTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ArchiveFailureTest, FailsWithItsReasonAndOffset) {
  const FailureCase& c = GetParam();
  // The chunk is said to start at 1000, so the case with offset 41 must be reported as 1041: the
  // diagnostic counts from the start of the enclosing file.
  EXPECT_EQ(Load(c.bytes, 1000), 0) << c.what;
  EXPECT_TRUE(diagnostic_.failed);
  EXPECT_EQ(diagnostic_.offset, 1000 + c.offset) << c.what;
  EXPECT_NE(diagnostic_.reason.find(c.reason_part), std::string::npos)
      << c.what << ": " << diagnostic_.reason;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveFailureTest, ::testing::ValuesIn(FailureCases()));

TEST_F(ArchiveTest, AFortyByteArchiveHasNoRecords) {
  EXPECT_EQ(Load(Header()), 1);
  EXPECT_EQ(state_->images.image_count, 0u);
  EXPECT_EQ(state_->palettes.palette_count, 0u);
  EXPECT_FALSE(diagnostic_.failed);
}

TEST_F(ArchiveTest, TheTablesHoldAtMost256PalettesAnd4096Images) {
  GraphicsArchiveBuilder palettes;
  for (int i = 0; i < 257; ++i) palettes.Palette({});
  EXPECT_EQ(Load(palettes.Build()), 0);
  EXPECT_EQ(state_->palettes.palette_count, 256u);
  // The failure points at the start of the 257th record: 40 header bytes and 256 records of 65
  // bytes, which is 16680. The palettes already read stay in the table.
  EXPECT_EQ(diagnostic_.offset, 40u + 256u * 65u);

  diagnostic_.Clear();
  GraphicsArchiveBuilder images;
  for (int i = 0; i < 4097; ++i) images.Image(0, 0, 0, 0, PlaneCodes());
  EXPECT_EQ(Load(images.Build()), 0);
  EXPECT_EQ(state_->images.image_count, 4096u);
  EXPECT_NE(diagnostic_.reason.find("4096"), std::string::npos);
}

// Following the codes for the latches needs no canvas (a load that only describes the file has
// no pages); painting them at load does.
TEST(ArchiveWithoutCanvas, OnlyTheFullDecodeNeedsTheCanvas) {
  GraphicsArchiveBuilder archive;
  archive.Image(0, 0, 1, 1, PlaneCodes().Load(0xF, {0x81, 2, 3, 4}).Run(2).End());
  archive.Image(2, 2, 3, 3, PlaneCodes().Load(1, {9}).End());
  const ArchiveBytes& bytes = archive.Build();
  auto with_canvas = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(with_canvas->pages));
  ASSERT_EQ(LoadGraphicsArchive(*with_canvas, bytes.data(), bytes.size()), 1);
  auto without = std::make_unique<GraphicsState>();
  ASSERT_EQ(LoadGraphicsArchive(*without, bytes.data(), bytes.size()), 1);
  ASSERT_EQ(without->images.image_count, 2u);
  // Image 1 starts with the latches image 0 loaded: 0x81, 2, 3, 4. They are stored with the entry
  // so that its pixels can be decoded later on their own, and must therefore be right even when
  // nothing is painted.
  EXPECT_EQ(without->images.images[1].start_latch, with_canvas->images.images[1].start_latch);
  EXPECT_EQ(without->decoder.plane_latch, with_canvas->decoder.plane_latch);
  EXPECT_EQ(without->decoder.decode_pos, with_canvas->decoder.decode_pos);

  auto full = std::make_unique<GraphicsState>();
  kernel::LoadDiagnostic diagnostic;
  // This mode paints during the load, so without planes it has to fail instead of putting the work
  // off.
  EXPECT_EQ(
      LoadGraphicsArchiveWith(CanvasReset::kFull, *full, bytes.data(), bytes.size(), &diagnostic),
      0);
  EXPECT_EQ(diagnostic.reason, "graphics archive: no decoding canvas");
}

// The table's entries are allocated a block at a time as they are written: one never written
// reads as an empty entry, and releasing finds the pixels of entries behind blocks never written.
TEST(ImageSlots, EntriesNeverWrittenReadEmptyAndReleasingSkipsTheirBlocks) {
  auto state = std::make_unique<GraphicsState>();
  ImageTable& table = state->images;
  // Reading through the const view allocates nothing, which the Existing check below confirms.
  // Indexing the non-const table to write an entry creates its block.
  const ImageTable& seen = table;
  EXPECT_EQ(seen.images[4095].pixels, nullptr);
  EXPECT_EQ(seen.images[4095].size, 0u);
  EXPECT_EQ(table.images.Existing(4095), nullptr);

  const std::uint32_t n = ImageSlots::kBlockEntries * 2 + 5;  // the first two blocks unwritten
  // Set by hand, since no loader runs here. Releasing has to reach entry n, which lies in the
  // third block, past two blocks that do not exist.
  table.image_count = n + 1;
  ImageEntry& e = table.images[n];
  e.size = 8;
  e.pixels = std::make_unique<std::uint8_t[]>(8);
  e.on_demand = true;
  EXPECT_EQ(&seen.images[n], &e);
  EXPECT_EQ(table.images.Existing(0), nullptr);
  EXPECT_EQ(seen.images[0].pixels, nullptr);
  ReleaseImages(table);
  // e is still a valid reference: releasing frees the pixels and resets the flag but keeps the
  // block that holds the entry.
  EXPECT_EQ(e.pixels, nullptr);
  EXPECT_FALSE(e.on_demand);
  EXPECT_EQ(table.images.Existing(0), nullptr);  // releasing allocates nothing
}

// A deterministic stream of arbitrary code bytes.
std::vector<std::uint8_t> Noise(std::uint32_t& seed, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) {
    // The seed is the caller's, so successive calls continue one stream and each image gets
    // different codes. Unsigned arithmetic wraps by definition, which keeps the stream the same on
    // every platform.
    seed = seed * 1103515245u + 12345u;
    // Taken from the upper half because the low bits of such a generator repeat after short
    // periods.
    b = static_cast<std::uint8_t>(seed >> 16);
    if (b == 0x0F) b = 0x05;  // keep the images going to their length
  }
  return out;
}

TEST(CanvasReset, TouchedResetsGiveTheSameImagesAsFullResets) {
  std::uint32_t seed = 7;
  GraphicsArchiveBuilder archive;
  for (int i = 0; i < 60; ++i) {
    // The moduli exceed the canvas of 80 groups by 480 rows, and the edges come in either order.
    // Image 13, for instance, gets groups 79 and 6 and rows 481 and 199, so it is both reversed
    // and cut at the bottom.
    const auto f0 = static_cast<std::uint16_t>((i * 13) % 90);
    const auto f1 = static_cast<std::uint16_t>((i * 37) % 500);
    const auto f2 = static_cast<std::uint16_t>((i * 7) % 85);
    const auto f3 = static_cast<std::uint16_t>((i * 53) % 490);
    archive.Image(f0, f1, f2, f3, Noise(seed, 40 + static_cast<std::size_t>(i) * 5),
                  testing::Record(static_cast<std::uint8_t>(1 + i % 4)));
  }
  const ArchiveBytes& bytes = archive.Build();
  GraphicsState* states[2];
  auto touched = std::make_unique<GraphicsState>();
  auto full = std::make_unique<GraphicsState>();
  states[0] = touched.get();
  states[1] = full.get();
  for (GraphicsState* s : states) {
    ASSERT_TRUE(AllocatePlanes(s->pages));
    // Both modes must clear this before the first image, or the leftover bytes would show up as
    // painted pixels.
    std::memset(s->pages.work_plane[0].get(), 0x5A, kPlaneBytes);  // whatever it held
  }
  ASSERT_EQ(LoadGraphicsArchiveWith(CanvasReset::kTouched, *touched, bytes.data(), bytes.size()),
            1);
  // Needed for this state alone: the full mode has already filled in its pixels while loading.
  DecodeAllImages(touched->images);
  ASSERT_EQ(LoadGraphicsArchiveWith(CanvasReset::kFull, *full, bytes.data(), bytes.size()), 1);
  ASSERT_EQ(touched->images.image_count, 60u);
  ASSERT_EQ(full->images.image_count, 60u);
  std::size_t painted = 0;
  for (int n = 0; n < 60; ++n) {
    const ImageEntry& a = touched->images.images[n];
    const ImageEntry& b = full->images.images[n];
    // Fatal, because the memcmp below reads a.size bytes from both buffers.
    ASSERT_EQ(a.size, b.size) << n;
    ASSERT_EQ(a.left, b.left);
    ASSERT_EQ(a.bottom, b.bottom);
    ASSERT_EQ(std::memcmp(a.pixels.get(), b.pixels.get(), a.size), 0) << n;
    for (std::uint32_t i = 0; i < a.size; ++i) painted += a.pixels[i] != T;
  }
  EXPECT_GT(painted, 1000u);  // the noise did paint something
  EXPECT_EQ(
      std::memcmp(touched->pages.work_plane[0].get(), full->pages.work_plane[0].get(), kPlaneBytes),
      0);
  EXPECT_EQ(touched->decoder.plane_latch, full->decoder.plane_latch);
  EXPECT_EQ(touched->decoder.decode_pos, full->decoder.decode_pos);
}

}  // namespace
}  // namespace tolp::graphics
