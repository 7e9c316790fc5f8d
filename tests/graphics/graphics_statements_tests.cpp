// Tests of the graphics and palette statements as the interpreter reads them from script text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "engine/graphics/pages.h"
#include "engine/runtime/statements.h"
#include "tests/support/printable.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

// Runs graphics and palette statements from short scripts and checks the state they leave in the
// work area. A test puts its script into a fresh work area with WithText, sets the pixels or
// colours it needs, and calls RunOne once per statement. The script cursor lives in the work area,
// so a second RunOne goes on where the first stopped, and the statements of one script build on
// each other. Parameterised suites pair a script with the state expected after it.
std::unique_ptr<WorkArea> WithText(const std::string& text) {
  auto wa = CreateWorkArea();
  testing::PutScriptText(*wa, text);
  EXPECT_TRUE(graphics::AllocatePlanes(wa->graphics.pages));
  return wa;
}

/// Executes one statement and gives the cursor behind it.
std::size_t RunOne(WorkArea& wa) {
  ExecuteStatement(wa);
  return wa.interp.script_cursor;
}

struct PageCase {
  const char* script;
  std::int32_t shown_page;
  std::int32_t draw_page;
};

// GoogleTest finds this overload by argument type and names a failing case by its script; without
// it the struct would be shown as raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << testing::Printable(c.script); }

class PageStatementTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageStatementTest, PageNumbersAreClampedThenReducedToTheLowestBit) {
  auto wa = WithText(GetParam().script);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.pages.shown_page, GetParam().shown_page);
  EXPECT_EQ(wa->graphics.pages.draw_page, GetParam().draw_page);
}

// 300 is even, yet it selects page 1, so the clamp acts before the lowest bit is taken. -1 is odd,
// yet it gives page 0, so negatives become 0 first. PW 3 shows that upper case and a space before
// the number are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, PageStatementTest,
                         ::testing::Values(PageCase{"pd1", 1, 0}, PageCase{"pd2", 0, 0},
                                           PageCase{"pd300", 1, 0}, PageCase{"pd-1", 0, 0},
                                           PageCase{"pw1", 0, 1}, PageCase{"PW 3", 0, 1},
                                           PageCase{"pw-7", 0, 0}));

struct RollCase {
  const char* script;
  std::int32_t offset;
  std::int32_t mode;
  std::int32_t dirty;
};

void PrintTo(const RollCase& c, std::ostream* os) { *os << testing::Printable(c.script); }

class RollStatementTest : public ::testing::TestWithParam<RollCase> {};

TEST_P(RollStatementTest, OffsetKeepsItsLow14BitsAndABadModeChangesNothing) {
  auto wa = WithText(GetParam().script);
  // No accepted case results in these values, so finding 99 and 1 afterwards means that the
  // statement was refused as a whole, offset included.
  wa->graphics.pages.roll_offset = 99;
  wa->graphics.pages.roll_mode = 1;
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.pages.roll_offset, GetParam().offset);
  EXPECT_EQ(wa->graphics.pages.roll_mode, GetParam().mode);
  EXPECT_EQ(wa->graphics.pages.dirty, GetParam().dirty);
}

// 20000 & 16383 is 3616. -5 becomes 0 and not its low 14 bits, 16379, so negatives are clamped
// before the masking. In the last case the space ends the arguments before the comma, and the mode
// takes its default of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollStatementTest,
    ::testing::Values(RollCase{"roll-5", 0, 0, 1}, RollCase{"roll20000", 20000 & 16383, 0, 1},
                      RollCase{"roll5,2", 5, 2, 1}, RollCase{"roll5,3", 99, 1, 0},
                      RollCase{"roll5,-1", 99, 1, 0}, RollCase{"roll5 ,2", 5, 0, 1}));

TEST(GraphicsStatements, FillBoxReadsAFixedListWithAnySeparator) {
  // The list gives the corners (10, 20) and (30, 40) and the colour flags 1, 0, 1, 1, worth 8 + 0
  // + 2 + 1 = 11. The corners belong to the box, so row 41 is the first one below it.
  auto wa = WithText("box10,20;30 40,1,0x1,1");  // separators ",", ";" and " "... and "x"
  RunOne(*wa);
  const auto& view = wa->graphics.pages.view_plane[0];
  EXPECT_EQ(view[20 * 640 + 10], 11);
  EXPECT_EQ(view[40 * 640 + 30], 11);
  EXPECT_EQ(view[41 * 640 + 30], 0);
  EXPECT_EQ(wa->graphics.pages.dirty, 1);
}

TEST(GraphicsStatements, MaskAndMoveReadTheirFixedLists) {
  auto wa = WithText("mask100,50,199,149 move0,0,3,0,2,0");
  // Pixels 0 to 3 hold 1, 2, 0, 0 and go to pixels 2 to 5. Pixel 4 takes what pixel 2 holds by
  // then, the 1 just written, and not its former 0.
  wa->graphics.pages.view_plane[0][0] = 1;
  wa->graphics.pages.view_plane[0][1] = 2;
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.pages.mask_left, 100);
  EXPECT_EQ(wa->graphics.pages.mask_bottom, 149);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.pages.view_plane[0][2], 1);
  EXPECT_EQ(wa->graphics.pages.view_plane[0][3], 2);
  EXPECT_EQ(wa->graphics.pages.view_plane[0][4], 1);  // the forward overlap repeats
}

TEST(GraphicsStatements, ClearBothPagesKeepsTheDrawingPageAndAlwaysRecomposes) {
  auto wa = WithText("gcls");
  auto& pages = wa->graphics.pages;
  pages.view_plane[0][5] = 3;
  pages.work_plane[1][5] = 3;
  pages.draw_page = 1;
  pages.shown_page = 0;
  RunOne(*wa);
  EXPECT_EQ(pages.draw_page, 1);
  EXPECT_EQ(pages.dirty, 1);
  EXPECT_EQ(pages.view_plane[0][5], 0);
  EXPECT_EQ(pages.work_plane[1][5], 0);
}

TEST(GraphicsStatements, ClearPageAndPageCopies) {
  // The order matters: the 6 from page 1 reaches pixel 9 of page 0, the box replaces it with 8,
  // and the last copy takes that 8 back to page 1.
  auto wa = WithText("cl u2o box9,0,9,0,1,0,0,0 o2 ");
  auto& pages = wa->graphics.pages;
  pages.view_plane[0][7] = 4;
  pages.view_plane[1][9] = 6;
  RunOne(*wa);  // "cl" and one passed-over character
  EXPECT_EQ(pages.view_plane[0][7], 0);
  RunOne(*wa);  // "u2o": page 1 to page 0
  EXPECT_EQ(pages.view_plane[0][9], 6);
  RunOne(*wa);  // colour 8 at (9, 0) of page 0
  RunOne(*wa);  // "o2" and one passed-over character: page 0 to page 1
  EXPECT_EQ(pages.view_plane[1][9], 8);
}

TEST(GraphicsStatements, OFollowedByUEndsEarlyAfterTheU) {
  auto wa = WithText("ou2o");
  // This 5 would arrive on page 0 if the text after the first letter were taken as u2o.
  wa->graphics.pages.view_plane[1][0] = 5;
  EXPECT_EQ(RunOne(*wa), 2u);
  EXPECT_EQ(wa->graphics.pages.view_plane[0][0], 0);
}

TEST(GraphicsStatements, DisplayRefreshSetsDirty) {
  for (const char* script : {"gon", "gof "}) {
    auto wa = WithText(script);
    RunOne(*wa);
    EXPECT_EQ(wa->graphics.pages.dirty, 1) << script;
    EXPECT_EQ(wa->interp.script_cursor, std::string(script).size());
  }
}

TEST(GraphicsStatements, PaletteEntryAndLoadPaletteFormsAreToldApartByTheUnderscore) {
  auto wa = WithText("pal_1,2,3,4");
  RunOne(*wa);
  // The three components fit n * 16 + 15: 2 gives 47, 3 gives 63 and 4 gives 79.
  EXPECT_EQ(wa->graphics.palettes.palette[1].red, 47);
  EXPECT_EQ(wa->graphics.palettes.palette[1].green, 63);
  EXPECT_EQ(wa->graphics.palettes.palette[1].blue, 79);

  auto load = WithText("pa_1,2,3,4");  // "_" is the passed-over character: load palette 1
  // The level is a percentage, so red becomes 200 * 2 / 100 = 4.
  load->graphics.palettes.palettes[1][0] = {200, 100, 50};
  EXPECT_EQ(RunOne(*load), 6u);  // ",3,4" is left for the next statements
  EXPECT_EQ(load->graphics.palettes.palette_base, 1);
  EXPECT_EQ(load->graphics.palettes.palette[0].red, 4);  // level 2
  EXPECT_EQ(load->graphics.palettes.palette_changed, 1);
}

TEST(GraphicsStatements, LoadPaletteLevelIsClampedAndDefaultsTo100) {
  auto wa = WithText("pal 3 pal3,150 pal3,-4");
  wa->graphics.palettes.palettes[3][2] = {255, 0, 0};
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.palettes.palette[2].red, 255);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.palettes.palette[2].red, 255);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.palettes.palette[2].red, 0);
}

TEST(GraphicsStatements, ToneClampsItsLevel) {
  auto wa = WithText("tone150 tone-5");
  wa->graphics.palettes.palettes[0][0] = {255, 31, 0};
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.palettes.palette[0].red, 255);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.palettes.palette[0].red, 0);
}

struct DrawCase {
  const char* script;
  int x;  // where the image's first pixel lands
  int y;
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << testing::Printable(c.script); }

class DrawStatementTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawStatementTest, OffsetsAreOptionalAndCountColumnsOfEightAndRows) {
  auto wa = WithText(GetParam().script);
  auto& table = wa->graphics.images;
  // A count of 8 makes index 7 valid. The entry is a single group of eight pixels, and its edges
  // are inclusive: 80 to 87 is 8 wide.
  table.image_count = 8;
  graphics::ImageEntry& e = table.images[7];
  e.left = 80;
  e.top = 100;
  e.right = 87;
  e.bottom = 100;
  e.size = 8;
  e.pixels = std::make_unique<std::uint8_t[]>(8);
  std::memset(e.pixels.get(), 5, 8);
  RunOne(*wa);
  EXPECT_EQ(wa->graphics.pages.view_plane[0][GetParam().y * 640 + GetParam().x], 5);
}

// A column offset of 2 moves the image 16 pixels, from 80 to 96, and a row offset of -10 moves it
// from 100 to 90. In the last case the space ends the arguments, so the image stays where it was
// cut.
INSTANTIATE_TEST_SUITE_P(Cases, DrawStatementTest,
                         ::testing::Values(DrawCase{"d7", 80, 100}, DrawCase{"d7,2", 96, 100},
                                           DrawCase{"d7,2,-10", 96, 90},
                                           DrawCase{"d7 ,2", 80, 100}));

}  // namespace
}  // namespace tolp
