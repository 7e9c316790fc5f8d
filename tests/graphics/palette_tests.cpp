// Tests of the palette operations and of the palette and frame hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"

namespace tolp::graphics {
namespace {

// Checks how palette changes reach the display side. Palette calls alter the current palette and
// set palette_changed; HandOverFrame converts it into display_palette, marks it and clears the
// flag, and TakeMarkedPalette collects a marked palette once, called here with the display's
// section held. The same hand-over composes the page when it is dirty. The fixture allocates no
// planes, so a test that draws must call AllocatePlanes first.
class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = std::make_unique<GraphicsState>(); }
  PaletteState& palettes() { return state_->palettes; }
  std::unique_ptr<GraphicsState> state_;
};

TEST_F(PaletteTest, SetPaletteEntryClampsAndConvertsLevels) {
  // Levels are clamped to 0-15 before conversion: 20 becomes 15 and gives 255, -3 becomes 0. Level
  // 7 gives 7 * 16 + 15 = 127 and level 1 gives 31, but level 0 gives 0, not 15.
  SetPaletteEntry(palettes(), 3, 20, -3, 7);
  EXPECT_EQ(palettes().palette[3].red, 255);
  EXPECT_EQ(palettes().palette[3].green, 0);
  EXPECT_EQ(palettes().palette[3].blue, 127);
  EXPECT_EQ(palettes().palette_changed, 1);
  SetPaletteEntry(palettes(), 1, 1, 0, 15);
  EXPECT_EQ(palettes().palette[1].red, 31);
}

TEST_F(PaletteTest, SetPaletteEntryWithABadIndexChangesNothing) {
  for (std::int32_t index : {16, -1}) {
    SetPaletteEntry(palettes(), index, 15, 15, 15);
    EXPECT_EQ(palettes().palette_changed, 0) << index;
  }
  for (const PaletteEntry& e : palettes().palette) EXPECT_EQ(e.red, 0);
}

struct FadeCase {
  std::int32_t level;
  PaletteEntry expected;
};

void PrintTo(const FadeCase& c, std::ostream* os) { *os << "level " << c.level; }

class FadeTest : public PaletteTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(FadeTest, ScalesTheBasePaletteByLevelPercent) {
  palettes().palettes[2][5] = {255, 31, 0};
  LoadPalette(palettes(), 2, 100);
  // Blackens the current entry so that the fade can only get its result from palettes[2], the base
  // that LoadPalette chose. A fade that scaled the current palette would give 0 at each level.
  SetPaletteEntry(palettes(), 5, 0, 0, 0);
  palettes().palette_changed = 0;
  FadePalette(palettes(), GetParam().level);
  EXPECT_EQ(palettes().palette[5].red, GetParam().expected.red);
  EXPECT_EQ(palettes().palette[5].green, GetParam().expected.green);
  EXPECT_EQ(palettes().palette[5].blue, GetParam().expected.blue);
  EXPECT_EQ(palettes().palette_changed, 1);
}

// Division rounds down: 255 * 50 / 100 is 127 and 31 * 50 / 100 is 15. Levels are held to 0-100,
// so 150 acts as 100 and -10 as 0.
INSTANTIATE_TEST_SUITE_P(Levels, FadeTest,
                         ::testing::Values(FadeCase{50, {127, 15, 0}}, FadeCase{150, {255, 31, 0}},
                                           FadeCase{-10, {0, 0, 0}}, FadeCase{100, {255, 31, 0}}));

TEST_F(PaletteTest, LoadPaletteTakesAnyTableEntryAndRefusesNumbersOutsideIt) {
  palettes().palettes[200][0] = {100, 50, 10};
  LoadPalette(palettes(), 200, 50);  // not filled by an archive: whatever the entry holds
  EXPECT_EQ(palettes().palette_base, 200);
  EXPECT_EQ(palettes().palette[0].red, 50);
  palettes().palette_changed = 0;
  // 256 is the first number past the table. A refused load leaves the base, the current palette
  // and the change flag as they were.
  for (std::int32_t number : {256, -1, 32767}) {
    LoadPalette(palettes(), number, 100);
    EXPECT_EQ(palettes().palette_base, 200) << number;
    EXPECT_EQ(palettes().palette_changed, 0) << number;
    EXPECT_EQ(palettes().palette[0].red, 50) << number;
  }
}

TEST_F(PaletteTest, HandOverConvertsMarksAndClearsTheChange) {
  state_->display.display_palette[4][3] = 0x77;
  // Components can be wider than a byte; the hand-over keeps the low byte, so red 0x1FF becomes
  // 0xFF and blue 0x201 becomes 0x01. The display order is blue, green, red.
  palettes().palette[4] = {0x1FF, 0x80, 0x201};
  palettes().palette_changed = 1;
  EXPECT_TRUE(HandOverFrame(*state_));
  EXPECT_EQ(palettes().palette_changed, 0);
  const auto& entry = state_->display.display_palette[4];
  EXPECT_EQ(entry[0], 0x01);  // blue, lowest byte
  EXPECT_EQ(entry[1], 0x80);
  EXPECT_EQ(entry[2], 0xFF);
  EXPECT_EQ(entry[3], 0x77);  // untouched
  DisplayPalette taken{};
  {
    std::lock_guard lock(state_->display.section);
    EXPECT_TRUE(TakeMarkedPalette(state_->display, taken));
    // Taking the palette clears its mark, so a second take finds nothing.
    EXPECT_FALSE(TakeMarkedPalette(state_->display, taken));
  }
  EXPECT_EQ(taken[4][2], 0xFF);
  EXPECT_FALSE(HandOverFrame(*state_));  // nothing changed since
}

TEST_F(PaletteTest, HandOverComposesADirtyPageOnlyAndClearsDirty) {
  ASSERT_TRUE(AllocatePlanes(state_->pages));
  FillBox(state_->pages, 0, 0, 639, 399, 0, 1, 0, 1);
  EXPECT_TRUE(HandOverFrame(*state_));
  EXPECT_EQ(state_->pages.dirty, 0);
  EXPECT_EQ(state_->display.display_image[1000], 5);
  EXPECT_FALSE(state_->display.palette_marked);
  // Written straight into the plane, which leaves dirty clear. The hand-over below returns true
  // for the palette change alone, and the picture keeps its 5.
  state_->pages.view_plane[0][1000] = 6;  // not dirty: not composed
  SetPaletteEntry(palettes(), 0, 1, 1, 1);
  EXPECT_TRUE(HandOverFrame(*state_));
  EXPECT_EQ(state_->display.display_image[1000], 5);
  EXPECT_TRUE(state_->display.palette_marked);
}

TEST_F(PaletteTest, MarkPaletteForUploadMarksTheCurrentDisplayPalette) {
  MarkPaletteForUpload(state_->display);
  DisplayPalette taken{};
  std::lock_guard lock(state_->display.section);
  EXPECT_TRUE(TakeMarkedPalette(state_->display, taken));
}

// The display side takes palettes while the interpreter side changes and hands over palettes:
// the last palette set always reaches the display side.
TEST_F(PaletteTest, NoPaletteChangeIsLostToTheDisplaySide) {
  std::atomic<bool> done{false};
  DisplayPalette last_taken{};
  std::thread display([&] {
    for (;;) {
      // Read before the take, not after it: once done is seen as true, one more take still
      // follows, and it picks up the last palette handed over. Checked afterwards, the loop could
      // end with that palette still waiting.
      const bool finished = done.load();
      {
        std::lock_guard lock(state_->display.section);
        TakeMarkedPalette(state_->display, last_taken);
      }
      if (finished) return;
      std::this_thread::yield();
    }
  });
  for (int i = 1; i <= 2000; ++i) {
    SetPaletteEntry(palettes(), 0, i % 16, (i / 16) % 16, 0);
    HandOverFrame(*state_);
  }
  done = true;
  // last_taken belongs to the display thread until this join; only then may it be read here.
  display.join();
  // The last pass sets red to level 2000 % 16 = 0 and green to 125 % 16 = 13. Palettes in between
  // may be skipped, but not this one.
  EXPECT_EQ(last_taken[0][2], LevelToComponent(2000 % 16));
  EXPECT_EQ(last_taken[0][1], LevelToComponent((2000 / 16) % 16));
}

}  // namespace
}  // namespace tolp::graphics
