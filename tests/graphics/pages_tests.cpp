// Tests of the pages, their drawing operations and the composition of the shown page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "engine/graphics/pages.h"

namespace tolp::graphics {
namespace {

// Checks drawing, copying, rolling and masking on two pages, each with a work plane and a view
// plane of one byte per pixel. The fixture gives each test a new state with allocated planes.
// Drawing and copying tests compare the planes directly; roll and mask tests fill page 0's view
// plane, set the roll or mask, call ComposeShownPage and then read display_image. Tests that watch
// the dirty flag clear it by hand between steps, so that each check sees one operation's effect.
// The plane reuse test does without the fixture, as it needs two states that take over each
// other's released planes.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_unique<GraphicsState>();
    ASSERT_TRUE(AllocatePlanes(pages()));
  }
  Pages& pages() { return state_->pages; }
  Display& display() { return state_->display; }
  std::uint8_t View(int page, int x, int y) {
    return pages().view_plane[page][static_cast<std::size_t>(y) * kPageWidth + x];
  }
  std::uint8_t Work(int page, int x, int y) {
    return pages().work_plane[page][static_cast<std::size_t>(y) * kPageWidth + x];
  }
  std::uint8_t Shown(int x, int y) {
    return display().display_image[static_cast<std::size_t>(y) * kPageWidth + x];
  }
  /// Gives every view pixel of page 0 a value that tells its row (low byte) and column.
  void PatternPage0() {
    // The value is cut to a byte, so it is not unique: row 37 gives 259, stored as 3, which column
    // 48 of row 0 has too, and rows 256 apart are equal. Choose compared rows that differ, such as
    // rows 0 and 400, which give 0 and 240 at column 0.
    for (int y = 0; y < kPageHeight; ++y)
      for (int x = 0; x < kPageWidth; ++x)
        pages().view_plane[0][static_cast<std::size_t>(y) * kPageWidth + x] =
            static_cast<std::uint8_t>(y * 7 + x / 16);
  }
  // Must stay the same formula as in PatternPage0; tests take their expected values from here
  // rather than from the plane.
  std::uint8_t Pattern(int x, int y) { return static_cast<std::uint8_t>(y * 7 + x / 16); }

  std::unique_ptr<GraphicsState> state_;
};

TEST_F(PagesTest, FillBoxClampsAndOrdersCornersAndUsesTheLowestColourBits) {
  // x 700 is clamped to 639 and then swapped with 630, y -5 becomes 0, so the box covers columns
  // 630-639 and rows 0-470, both ends included.
  FillBox(pages(), 700, -5, 630, 470, 1, 2, 3, 1);  // colour 8 + 0 + 2 + 1 = 11
  EXPECT_EQ(View(0, 630, 0), 11);
  EXPECT_EQ(Work(0, 639, 470), 11);
  EXPECT_EQ(View(0, 629, 0), 0);
  EXPECT_EQ(View(0, 639, 471), 0);
  EXPECT_EQ(pages().dirty, 1);
}

TEST_F(PagesTest, DrawingOnTheHiddenPageLeavesDirtyClearUntilItIsShown) {
  // Only the lowest bit of a page number counts: 3 selects page 1 here, and 2 shows page 0 below.
  SelectDrawPage(pages(), 3);  // page 1
  FillBox(pages(), 0, 0, 10, 10, 0, 0, 0, 1);
  EXPECT_EQ(pages().dirty, 0);
  EXPECT_EQ(View(1, 5, 5), 1);
  EXPECT_EQ(View(0, 5, 5), 0);
  ShowPage(pages(), 1);
  EXPECT_EQ(pages().dirty, 1);
  pages().dirty = 0;
  // Showing the page that is already shown leaves dirty clear, as there is nothing new to compose.
  ShowPage(pages(), 1);
  EXPECT_EQ(pages().dirty, 0);
  ShowPage(pages(), 2);
  EXPECT_EQ(pages().shown_page, 0);
}

TEST_F(PagesTest, PageCopiesCopyBothPlanesAndLookOnlyAtTheShownPage) {
  FillBox(pages(), 0, 0, 639, 479, 0, 1, 0, 0);
  pages().dirty = 0;
  // Set directly, because ShowPage would set dirty itself. The shown and drawing pages differ on
  // purpose: a copy that looked at the drawing page would give the opposite dirty values in both
  // checks below.
  pages().shown_page = 1;
  pages().draw_page = 0;
  CopyPage0To1(pages());
  EXPECT_EQ(pages().dirty, 1);
  EXPECT_EQ(View(1, 100, 100), 4);
  EXPECT_EQ(Work(1, 639, 479), 4);
  pages().dirty = 0;
  CopyPage1To0(pages());
  EXPECT_EQ(pages().dirty, 0);
}

// A copy between pages that hold the same pixels skips its bytes; anything drawn on either page
// since the last copy must still be carried by the next one.
TEST_F(PagesTest, ACopyAfterDrawingOnEitherPageCarriesTheDrawing) {
  struct Writer {
    const char* name;
    void (*draw)(Pages&);
    int x, y;  // a pixel the drawing changes from colour 4
  };
  // Each draw must turn its pixel into something other than 4: the box writes 9, the clear writes
  // 0, and the move brings the 3 from (0, 0) to (5, 5).
  const Writer writers[] = {
      {"box", [](Pages& p) { FillBox(p, 10, 10, 10, 10, 1, 0, 0, 1); }, 10, 10},
      {"clear", [](Pages& p) { ClearPage(p); }, 300, 300},
      {"move", [](Pages& p) { MoveRect(p, 0, 0, 0, 0, 5, 5); }, 5, 5},
  };
  for (const Writer& w : writers) {
    for (int page = 0; page < 2; ++page) {
      SCOPED_TRACE(std::string(w.name) + " on page " + std::to_string(page));
      // Clears both pages, so that no combination of writer and page sees what the one before it
      // drew.
      ASSERT_TRUE(AllocatePlanes(pages()));
      SelectDrawPage(pages(), 0);
      FillBox(pages(), 0, 0, 639, 479, 0, 1, 0, 0);
      FillBox(pages(), 0, 0, 0, 0, 0, 0, 1, 1);  // the pixel a move carries
      CopyPage0To1(pages());
      // Leaves the pages known to be equal, the state in which a copy may be skipped. The drawing
      // that follows has to end that state, whichever page it is on.
      CopyPage1To0(pages());  // between equal pages: nothing changes
      SelectDrawPage(pages(), page);
      w.draw(pages());
      const std::uint8_t drawn = View(page, w.x, w.y);
      // Without this a drawing that changed nothing would pass, since the other page already holds
      // 4 there.
      ASSERT_NE(drawn, 4);
      if (page == 0)
        CopyPage0To1(pages());
      else
        CopyPage1To0(pages());
      EXPECT_EQ(View(1 - page, w.x, w.y), drawn);
      EXPECT_EQ(Work(1 - page, w.x, w.y), drawn);
    }
  }
}

TEST_F(PagesTest, ClearPageClearsOnlyTheDrawingPage) {
  FillBox(pages(), 0, 0, 639, 479, 1, 1, 1, 1);
  CopyPage0To1(pages());
  SelectDrawPage(pages(), 1);
  ClearPage(pages());
  EXPECT_EQ(View(1, 320, 240), 0);
  EXPECT_EQ(Work(1, 0, 0), 0);
  EXPECT_EQ(View(0, 320, 240), 15);
}

TEST_F(PagesTest, MoveRectRightOverlapRepeatsTheStart) {
  for (int x = 0; x < 10; ++x) {
    pages().view_plane[0][x] = static_cast<std::uint8_t>(x + 1);
    pages().work_plane[0][x] = static_cast<std::uint8_t>(x + 1);
  }
  // Columns 0-9 go to 5-14 from left to right, so the source is overwritten while it is still
  // being read: column 10 takes column 5, which by then holds the 1 from column 0.
  MoveRect(pages(), 0, 0, 9, 0, 5, 0);
  const std::uint8_t expected[15] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5};
  for (int x = 0; x < 15; ++x) {
    EXPECT_EQ(View(0, x, 0), expected[x]) << x;
    EXPECT_EQ(Work(0, x, 0), expected[x]) << x;
  }
}

TEST_F(PagesTest, MoveRectDownOverlapRepeatsTheFirstRows) {
  for (int y = 0; y < 4; ++y)
    pages().view_plane[0][static_cast<std::size_t>(y) * kPageWidth] =
        static_cast<std::uint8_t>(y + 1);
  // Rows go from top to bottom: row 4 takes row 2 after row 2 has received row 0, so it gets 1 and
  // not 3.
  MoveRect(pages(), 0, 0, 0, 3, 0, 2);  // rows 0-3 to rows 2-5
  const std::uint8_t expected[6] = {1, 2, 1, 2, 1, 2};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(View(0, 0, y), expected[y]) << y;
}

TEST_F(PagesTest, MoveRectLeftAndUpOverlapsCopyFaithfully) {
  for (int x = 0; x < 10; ++x)
    pages().view_plane[0][kPageWidth + 5 + x] = static_cast<std::uint8_t>(x + 1);
  // When the target lies above or to the left, each source pixel is read before it is overwritten,
  // so the same copying order loses nothing.
  MoveRect(pages(), 5, 1, 14, 1, 2, 0);  // up one row and left three columns
  for (int x = 0; x < 10; ++x) EXPECT_EQ(View(0, 2 + x, 0), x + 1);
  MoveRect(pages(), 2, 0, 11, 0, 0, 0);  // left, same row
  for (int x = 0; x < 10; ++x) EXPECT_EQ(View(0, x, 0), x + 1);
}

TEST_F(PagesTest, MoveRectPastTheEdgesCopiesOnlyWhatFits) {
  FillBox(pages(), 0, 0, 99, 99, 0, 0, 1, 1);
  // Of the 100 x 100 source only 40 columns and 30 rows fit, ending exactly at (639, 479).
  MoveRect(pages(), 0, 0, 99, 99, 600, 450);
  EXPECT_EQ(View(0, 639, 479), 3);
  EXPECT_EQ(View(0, 600, 450), 3);
  // Nothing appears at the opposite edges.
  EXPECT_EQ(View(0, 100, 0), 0);
  EXPECT_EQ(View(0, 0, 100), 0);
  EXPECT_EQ(View(0, 120, 450), 0);
}

TEST_F(PagesTest, SetMaskRectClampsOrdersAndAlwaysSetsDirty) {
  SetMaskRect(pages(), 700, 399, 0, -3);
  EXPECT_EQ(pages().mask_left, 0);
  EXPECT_EQ(pages().mask_top, 0);
  EXPECT_EQ(pages().mask_right, 639);
  EXPECT_EQ(pages().mask_bottom, 399);
  EXPECT_EQ(pages().dirty, 1);
}

// An offset counts 16 pixels, so 40 is one row. The wrap length depends on the mode: 400 rows
// (offset 16000) in mode 0, 32768 bytes (offset 2048) in mode 1 and 408 rows (offset 16320) in
// mode 2.
struct RollCase {
  std::int32_t mode;
  std::int32_t offset;
  int display_row;
  int view_row;  // the view row that display_row shows (column 0)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RollCase's namespace;
// otherwise a failure prints the raw bytes of the case.
void PrintTo(const RollCase& c, std::ostream* os) {
  *os << "mode " << c.mode << " offset " << c.offset << " display row " << c.display_row;
}

// PagesTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RollTest : public PagesTest, public ::testing::WithParamInterface<RollCase> {};

TEST_P(RollTest, DisplayRowShowsTheRolledViewRow) {
  const RollCase c = GetParam();
  PatternPage0();
  SetRoll(pages(), c.offset, c.mode);
  ComposeShownPage(pages(), display());
  EXPECT_EQ(Shown(0, c.display_row), Pattern(0, c.view_row));
  EXPECT_EQ(Shown(639, c.display_row), Pattern(639, c.view_row));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RollTest,
    ::testing::Values(RollCase{0, 0, 0, 0}, RollCase{0, 0, 399, 399}, RollCase{0, 40, 0, 1},
                      RollCase{0, 40, 399, 0}, RollCase{2, 40, 399, 400}, RollCase{2, 40, 407, 0},
                      // A start at or beyond the wrap length is taken modulo it.
                      RollCase{0, 16000, 0, 0}, RollCase{0, 16040, 0, 1},
                      RollCase{2, 16320 + 80, 0, 2},
                      // Mode 1 wraps at 32768 bytes (51.2 rows).
                      RollCase{1, 40, 0, 1}, RollCase{1, 2048 + 40, 0, 1}));

TEST_F(PagesTest, RollBySixteenPixelsContinuesRowsAtTheEndOfTheRowAbove) {
  PatternPage0();
  SetRoll(pages(), 1, 0);
  ComposeShownPage(pages(), display());
  EXPECT_EQ(Shown(0, 0), Pattern(16, 0));
  EXPECT_EQ(Shown(624, 0), Pattern(0, 1));
  // Byte 399 * 640 + 624 = 255984 plus 16 is 256000, the wrap length of mode 0, so reading starts
  // again at byte 0.
  EXPECT_EQ(Shown(624, 399), Pattern(0, 0));  // the first 16 pixels wrap to the end
}

TEST_F(PagesTest, ModeOneRollsOnlyTheFirst32768BytesAndKeepsTheRest) {
  PatternPage0();
  display().display_image.fill(9);
  SetRoll(pages(), 40, 1);
  ComposeShownPage(pages(), display());
  // From byte 32128 on the copy comes from the start of the plane again.
  EXPECT_EQ(display().display_image[32768 - 640], pages().view_plane[0][0]);
  // 32767 + 640 = 33407, less 32768 is 639: the last rolled byte comes from the end of row 0.
  EXPECT_EQ(display().display_image[32767], pages().view_plane[0][639]);
  EXPECT_EQ(display().display_image[32768], 9);
  EXPECT_EQ(Shown(0, 399), 9);
}

TEST_F(PagesTest, MaskLeavesColourZeroOutsideItsRectangle) {
  PatternPage0();
  for (std::size_t i = 0; i < kPlaneBytes; ++i) pages().view_plane[0][i] |= 0x80;  // never 0
  // A value that is neither 0 nor in the pattern, so a pixel outside the mask passes only if
  // composing really wrote 0 there.
  display().display_image.fill(7);
  SetMaskRect(pages(), 100, 50, 199, 149);
  ComposeShownPage(pages(), display());
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const bool inside = x >= 100 && x <= 199 && y >= 50 && y <= 149;
      ASSERT_EQ(Shown(x, y), inside ? View(0, x, y) : 0) << x << "," << y;
    }
  }
}

TEST_F(PagesTest, MaskWithRollTakesTheRolledPicture) {
  PatternPage0();
  SetRoll(pages(), 40, 0);
  // The mask is in display rows, not view rows: display row 398 is the last one inside and shows
  // view row 399.
  SetMaskRect(pages(), 0, 0, 639, 398);
  ComposeShownPage(pages(), display());
  EXPECT_EQ(Shown(0, 0), Pattern(0, 1));
  EXPECT_EQ(Shown(0, 398), Pattern(0, 399));
  EXPECT_EQ(Shown(0, 399), 0);
}

TEST_F(PagesTest, MaskBelowRow407LeavesColourZeroInTheUnshownRows) {
  FillBox(pages(), 0, 0, 639, 479, 0, 1, 1, 1);
  display().display_image.fill(9);
  SetMaskRect(pages(), 0, 0, 639, 479);  // not the full-screen case: through the buffer
  SetRoll(pages(), 0, 2);
  ComposeShownPage(pages(), display());
  EXPECT_EQ(Shown(0, 407), 7);
  EXPECT_EQ(Shown(639, 407), 7);
  // These rows are inside the mask but beyond the 408 rows of mode 2. They become 0 instead of
  // keeping the 9, unlike in the full-screen case of the next test.
  for (int y = 408; y < kPageHeight; ++y) ASSERT_EQ(Shown(0, y), 0) << y;
}

TEST_F(PagesTest, FullMaskGivenInReverseComposesInPlace) {
  PatternPage0();
  display().display_image.fill(9);
  // The corners are put in order first, giving 0, 0, 639, 399, which counts as the full screen.
  // Composing then writes 400 rows and leaves the rest of the target alone.
  SetMaskRect(pages(), 639, 399, 0, 0);
  ComposeShownPage(pages(), display());
  EXPECT_EQ(Shown(5, 399), Pattern(5, 399));
  EXPECT_EQ(Shown(5, 400), 9);  // the target beyond the wrap length keeps what it held
}

}  // namespace
}  // namespace tolp::graphics

namespace tolp::graphics {
namespace {

// Released planes are used again by the next allocation, of this or any other page set: the
// planes it gets are cleared whatever the released ones held.
void Scribble(Pages& pages) {
  // Different nonzero bytes for the two kinds of plane, so any byte left uncleared shows up in
  // AllClear.
  for (int page = 0; page < 2; ++page) {
    std::memset(pages.work_plane[page].get(), 0x5A, kPlaneBytes);
    std::memset(pages.view_plane[page].get(), 0xA5, kPlaneBytes);
  }
}

bool AllClear(const Pages& pages) {
  for (int page = 0; page < 2; ++page) {
    for (const Plane* plane : {&pages.work_plane[page], &pages.view_plane[page]}) {
      // A missing plane counts as not clear, and the check keeps the scan below from reading
      // through null.
      if (!*plane) return false;
      const std::uint8_t* bytes = plane->get();
      if (!std::all_of(bytes, bytes + kPlaneBytes, [](std::uint8_t b) { return b == 0; })) {
        return false;
      }
    }
  }
  return true;
}

TEST(PlaneReuse, PlanesAllocatedAfterAReleaseAreClear) {
  auto first = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(first->pages));
  Scribble(first->pages);
  // Allocating over planes that are still held must clear them too, not just hand them back as
  // they are.
  ASSERT_TRUE(AllocatePlanes(first->pages));  // planes still held
  EXPECT_TRUE(AllClear(first->pages));
  Scribble(first->pages);
  ReleasePlanes(first->pages);
  auto second = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(second->pages));  // the released ones
  EXPECT_TRUE(AllClear(second->pages));
  Scribble(second->pages);
  ReleasePlanes(second->pages);
  // The planes now come back to the first state after the second one scribbled on them, so
  // clearing is checked across states in both directions.
  ASSERT_TRUE(AllocatePlanes(first->pages));
  EXPECT_TRUE(AllClear(first->pages));
}

}  // namespace
}  // namespace tolp::graphics
