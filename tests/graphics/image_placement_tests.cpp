// Tests of image placement: offsets, wrap-around at the page edges, transparent groups.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/graphics/image_placement.h"
#include "engine/graphics/pages.h"

namespace tolp::graphics {
namespace {

// Draws small synthetic images with DrawImage and looks for their colours on the page. AddImage
// fills the next entry of the image table, and View, Work and CountNonZero read the planes back.
// GoogleTest builds the fixture anew for each test, so a test starts with its own planes and an
// empty table, and the index of an image is the number of images added before it.
class DrawImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<GraphicsState>();
    ASSERT_TRUE(AllocatePlanes(pages()));
  }
  Pages& pages() { return state_->pages; }
  ImageTable& table() { return state_->images; }
  /// Adds an image at (left, top) of `groups` x `rows`; group g of row r has colour
  /// 1 + (r + g) % 15, or is transparent where `transparent(g, r)`.
  template <class Transparent>
  void AddImage(int left, int top, int groups, int rows, Transparent transparent) {
    ImageEntry& e = table().images[table().image_count++];
    e.left = left;
    e.top = top;
    // Right and bottom are inclusive: 7 groups at left 600 end at 600 + 56 - 1 = 655.
    e.right = left + groups * 8 - 1;
    e.bottom = top + rows - 1;
    e.size = static_cast<std::uint32_t>(groups * 8 * rows);
    e.pixels = std::make_unique<std::uint8_t[]>(e.size);
    for (int r = 0; r < rows; ++r)
      for (int g = 0; g < groups; ++g)
        std::memset(e.pixels.get() + (r * groups + g) * 8,
                    transparent(g, r) ? kTransparent : Colour(g, r), 8);
  }
  void AddImage(int left, int top, int groups, int rows) {
    AddImage(left, top, groups, rows, [](int, int) { return false; });
  }
  // The result lies between 1 and 15 and is never 0, so a drawn pixel differs from a cleared one
  // and CountNonZero can count what was drawn.
  static std::uint8_t Colour(int g, int r) { return static_cast<std::uint8_t>(1 + (r + g) % 15); }
  std::uint8_t View(int x, int y, int page = 0) {
    return pages().view_plane[page][static_cast<std::size_t>(y) * kPageWidth + x];
  }
  std::uint8_t Work(int x, int y, int page = 0) {
    return pages().work_plane[page][static_cast<std::size_t>(y) * kPageWidth + x];
  }
  int CountNonZero() {
    int n = 0;
    for (std::size_t i = 0; i < kPlaneBytes; ++i) n += pages().view_plane[0][i] != 0;
    return n;
  }

  std::unique_ptr<GraphicsState> state_;
};

TEST_F(DrawImageTest, AtOffsetZeroTheImageGoesBackWhereItWasCut) {
  AddImage(80, 30, 2, 3);
  DrawImage(pages(), table(), 0, 0, 0);
  EXPECT_EQ(View(80, 30), Colour(0, 0));
  EXPECT_EQ(Work(95, 32), Colour(1, 2));
  EXPECT_EQ(View(79, 30), 0);
  EXPECT_EQ(View(96, 30), 0);
  EXPECT_EQ(View(80, 33), 0);
  EXPECT_EQ(CountNonZero(), 48);
  EXPECT_EQ(pages().dirty, 1);
}

TEST_F(DrawImageTest, ACopyOfThePageAfterAnImageCarriesTheImage) {
  AddImage(80, 30, 1, 1);
  // With the pages equal, a further copy may be skipped. DrawImage has to end that state, or the
  // second copy would leave the image behind.
  CopyPage0To1(pages());  // the pages are the same now
  DrawImage(pages(), table(), 0, 0, 0);
  CopyPage0To1(pages());
  EXPECT_EQ(pages().view_plane[1][30 * kPageWidth + 80], Colour(0, 0));
}

TEST_F(DrawImageTest, OffsetsCountColumnsOfEightPixelsAndRows) {
  AddImage(80, 30, 1, 1);
  DrawImage(pages(), table(), 0, 2, -10);
  EXPECT_EQ(View(96, 20), Colour(0, 0));
  EXPECT_EQ(View(103, 20), Colour(0, 0));
  EXPECT_EQ(CountNonZero(), 8);
}

TEST_F(DrawImageTest, WrapsAtTheRightAndBottomEdges) {
  AddImage(600, 470, 7, 20);  // columns 600-655, rows 470-489
  DrawImage(pages(), table(), 0, 0, 0);
  EXPECT_EQ(View(600, 470), Colour(0, 0));
  EXPECT_EQ(View(639, 470), Colour(4, 0));
  EXPECT_EQ(View(0, 470), Colour(5, 0));  // the last 16 pixels continue on the left
  EXPECT_EQ(View(15, 470), Colour(6, 0));
  EXPECT_EQ(View(16, 470), 0);
  EXPECT_EQ(View(600, 0), Colour(0, 10));  // row 480 continues at row 0
  // Both directions wrap here: group 6 starts at column 648, which is 8 after the wrap, and row
  // 489 becomes row 9.
  EXPECT_EQ(View(8, 9), Colour(6, 19));
  // All 1120 pixels are found again, so the four parts neither overlap nor lose anything.
  EXPECT_EQ(CountNonZero(), 7 * 8 * 20);
}

TEST_F(DrawImageTest, WrapsAtTheLeftAndTopEdges) {
  AddImage(0, 0, 2, 2);
  // One column to the left is x = -8, which wraps to 632, and row -1 wraps to 479. The image ends
  // up split over the four corners.
  DrawImage(pages(), table(), 0, -1, -1);
  EXPECT_EQ(View(632, 479), Colour(0, 0));
  EXPECT_EQ(View(0, 479), Colour(1, 0));
  EXPECT_EQ(View(632, 0), Colour(0, 1));
  EXPECT_EQ(View(7, 0), Colour(1, 1));
}

TEST_F(DrawImageTest, WhatIsStillOutsideAfterOneWrapIsDropped) {
  AddImage(0, 0, 1, 1);
  // A wrap moves a pixel by one page size, once. Row 960 becomes 480 and row -481 becomes -1, both
  // still outside; column 1280 becomes 640 and column -648 becomes -8.
  DrawImage(pages(), table(), 0, 0, 960);
  DrawImage(pages(), table(), 0, 0, -481);
  DrawImage(pages(), table(), 0, 160, 0);  // column 1280
  DrawImage(pages(), table(), 0, -81, 0);  // column -648
  EXPECT_EQ(CountNonZero(), 0);
  DrawImage(pages(), table(), 0, 0, 959);  // one wrap still reaches row 479
  EXPECT_EQ(View(0, 479), Colour(0, 0));
}

TEST_F(DrawImageTest, TransparentGroupsLeaveThePage) {
  FillBox(pages(), 0, 0, 639, 479, 0, 0, 0, 0);
  // This pixel lies under the middle group, the transparent one, and must keep its 9.
  pages().view_plane[0][8] = 9;
  AddImage(0, 0, 3, 1, [](int g, int) { return g == 1; });
  DrawImage(pages(), table(), 0, 0, 0);
  EXPECT_EQ(View(0, 0), Colour(0, 0));
  EXPECT_EQ(View(8, 0), 9);
  EXPECT_EQ(View(16, 0), Colour(2, 0));
}

// Runs of transparent groups at a row's start, inside it and at its end, the image inside the
// page, ending on its right edge, and wrapping past it: every pixel of both planes is the
// image's group there, or the page's colour under a transparent group or outside the image.
TEST_F(DrawImageTest, RunsOfTransparentGroupsLeaveThePageWhereverTheImageLies) {
  const auto transparent = [](int g, int r) { return g < r % 3 || (g + 2 * r) % 7 < 3; };
  constexpr int kGroups = 20, kRows = 12;
  AddImage(0, 0, kGroups, kRows, transparent);
  struct Place {
    int x, y;
  };
  for (const Place& at : {Place{3, 5}, Place{80 - kGroups, 100}, Place{70, 470}}) {
    FillBox(pages(), 0, 0, 639, 479, 0, 1, 0, 1);  // colour 5 under the image
    DrawImage(pages(), table(), 0, at.x, at.y);
    for (int y = 0; y < kPageHeight; ++y) {
      for (int x = 0; x < kPageWidth; ++x) {
        const int g = ((x / 8 - at.x) % 80 + 80) % 80, r = ((y - at.y) % 480 + 480) % 480;
        const bool in_image = g < kGroups && r < kRows;
        const std::uint8_t want = in_image && !transparent(g, r) ? Colour(g, r) : 5;
        ASSERT_EQ(View(x, y), want) << at.x << "," << at.y << ": " << x << "," << y;
        ASSERT_EQ(Work(x, y), want) << at.x << "," << at.y << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(DrawImageTest, AnIndexBeyondTheTableDrawsTheLastImage) {
  AddImage(0, 0, 1, 1);
  AddImage(320, 200, 1, 1);
  for (std::int32_t index : {2 + 5, -1}) {
    // Cleared for each index, so that the second round cannot pass on the pixel drawn by the
    // first.
    pages().view_plane[0][200 * kPageWidth + 320] = 0;
    DrawImage(pages(), table(), index, 0, 0);
    EXPECT_EQ(View(320, 200), Colour(0, 0)) << index;
    EXPECT_EQ(View(0, 0), 0) << index;
  }
}

TEST_F(DrawImageTest, AnEmptyTableDrawsNothing) {
  // The rule that a bad index draws the last image has no image to fall back on here.
  DrawImage(pages(), table(), 0, 0, 0);
  EXPECT_EQ(CountNonZero(), 0);
  EXPECT_EQ(pages().dirty, 0);
}

TEST_F(DrawImageTest, DrawingOnTheHiddenPageLeavesDirtyClear) {
  AddImage(0, 0, 1, 1);
  SelectDrawPage(pages(), 1);
  DrawImage(pages(), table(), 0, 0, 0);
  EXPECT_EQ(pages().dirty, 0);
  EXPECT_EQ(View(0, 0, 1), Colour(0, 0));
  EXPECT_EQ(View(0, 0, 0), 0);
}

}  // namespace
}  // namespace tolp::graphics
