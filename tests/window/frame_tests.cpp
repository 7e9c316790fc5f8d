// Frames: the palette table, changed row bands, the rows a band covers, the nearest stretch.
#include <gtest/gtest.h>

#include <vector>

#include "engine/window/frame.h"

namespace tolp::window {
namespace {

// Gives each pixel its own value, so a pixel taken from the wrong place is noticed. The column
// needs 10 bits (639 is below 1024) and the row sits above it: row 2, column 5 gives 0xff000805.
// Even row 399 stays below the alpha byte.
Frame PatternFrame() {
  Frame f;
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) f.Row(y)[x] = 0xff000000u | std::uint32_t(y << 10 | x);
  }
  return f;
}

// The palette stores blue first, while a pixel has red above green above blue: {0x10, 0x20, 0x30}
// becomes 0xff302010. An image byte can reach 255 but the palette ends at 15, so the table needs
// an opaque black entry for the rest.
TEST(PixelTable, TakesBlueGreenRedAndBlackensIndicesBeyond15) {
  graphics::DisplayPalette palette{};
  palette[3] = {0x10, 0x20, 0x30, 0};  // blue, green, red
  palette[15] = {255, 255, 255, 0};
  const PixelTable table = MakePixelTable(palette);
  EXPECT_EQ(table[3], 0xff302010u);
  EXPECT_EQ(table[15], 0xffffffffu);
  EXPECT_EQ(table[0], 0xff000000u);
  EXPECT_EQ(table[16], 0xff000000u);
  EXPECT_EQ(table[255], 0xff000000u);
}

TEST(ConvertDisplayImage, ShowsOnlyTheTop400Rows) {
  std::vector<std::uint8_t> image(graphics::kPlaneBytes, 0);
  image[399 * 640 + 5] = 1;
  image[400 * 640 + 5] = 1;  // row 400 is never shown
  graphics::DisplayPalette palette{};
  palette[1] = {0, 0, 255, 0};
  Frame f;
  ConvertDisplayImage(image.data(), MakePixelTable(palette), f);
  // Index 1 is red, and the neighbour at column 6 keeps index 0 and stays black, so the conversion
  // neither shifts nor smears pixels.
  EXPECT_EQ(f.Row(399)[5], 0xffff0000u);
  EXPECT_EQ(f.Row(399)[6], 0xff000000u);
}

TEST(ChangedBands, GroupsChangedRowsIntoBands) {
  const Frame a = PatternFrame();
  Frame b = a;
  EXPECT_TRUE(ChangedBands(&a, b).empty());
  // Rows 10 to 12 change in the first, last and a middle column and merge into one band, {10, 3},
  // given as first row and count. Row 399 checks that a band still open at the end of the frame is
  // closed.
  b.Row(10)[0] = 1;
  b.Row(11)[639] = 1;
  b.Row(12)[320] = 1;
  b.Row(399)[1] = 1;
  const std::vector<RowBand> expected{{10, 3}, {399, 1}};
  EXPECT_EQ(ChangedBands(&a, b), expected);
  const std::vector<RowBand> all{{0, 400}};
  // Without a previous frame there is nothing to compare with, so the whole height counts as
  // changed.
  EXPECT_EQ(ChangedBands(nullptr, b), all);
}

// The band is a first row and a count, while the expected span has an exclusive last row.
struct BandCase {
  RowBand band;
  int target_height;
  RowSpan rows;
};

class TargetRows : public ::testing::TestWithParam<BandCase> {};

TEST_P(TargetRows, CoverExactlyTheRowsThatShowTheBand) {
  const BandCase& c = GetParam();
  const RowSpan got = TargetRowsOfBand(c.band, c.target_height);
  EXPECT_EQ(got.first, c.rows.first);
  EXPECT_EQ(got.last, c.rows.last);
  // Every target row inside shows a row of the band, every row outside does not.
  for (int t = 0; t < c.target_height; ++t) {
    // Works out independently which frame row a target row shows. For band {13, 7} at height 1000,
    // row 33 shows 13 and row 50 shows 20, so the span is 33 to 50. At height 200 only even frame
    // rows appear, so band {1, 1} has an empty span.
    const int s = t * kFrameHeight / c.target_height;
    const bool in_band = s >= c.band.first && s < c.band.first + c.band.count;
    EXPECT_EQ(in_band, t >= got.first && t < got.last) << "target row " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heights, TargetRows,
    ::testing::Values(BandCase{{0, 400}, 400, {0, 400}}, BandCase{{100, 10}, 400, {100, 110}},
                      BandCase{{100, 10}, 1200, {300, 330}}, BandCase{{1, 1}, 200, {1, 1}},
                      BandCase{{1, 2}, 200, {1, 2}}, BandCase{{399, 1}, 777, {776, 777}},
                      BandCase{{13, 7}, 1000, {33, 50}}));

TEST(FrameStretcher, MatchesTheNearestPixelAtAnySize) {
  const Frame f = PatternFrame();
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {1920, 1200}, {1280, 800}, {640, 400}, {1001, 733}, {300, 170}}) {
    std::vector<std::uint32_t> target(std::size_t(w) * h, 0);
    FrameStretcher stretcher;
    stretcher.Stretch(f, target.data(), w, w, h, 0, 0, w, h);
    for (int y = 0; y < h; y += 7) {
      for (int x = 0; x < w; x += 3) {
        ASSERT_EQ(target[std::size_t(y) * w + x], f.Row(y * 400 / h)[x * 640 / w])
            << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

// The scale is 3, and neither 101 nor 299 is a multiple of it, so the rectangle starts inside an
// enlarged pixel. Pattern pixels are never 0 because of their alpha byte, so 0 means untouched.
TEST(FrameStretcher, WritesOnlyTheAskedRectangle) {
  const Frame f = PatternFrame();
  const int w = 1920, h = 1200;
  std::vector<std::uint32_t> whole(std::size_t(w) * h, 0), part(std::size_t(w) * h, 0);
  FrameStretcher stretcher;
  stretcher.Stretch(f, whole.data(), w, w, h, 0, 0, w, h);
  stretcher.Stretch(f, part.data(), w, w, h, 101, 299, 500, 31);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 101 && x < 601 && y >= 299 && y < 330;
      const std::size_t i = std::size_t(y) * w + x;
      ASSERT_EQ(part[i], inside ? whole[i] : 0u) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tolp::window
