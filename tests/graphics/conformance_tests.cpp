// Graphics end to end: archives inside a presentation, drawn by a script and handed over.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/script_runner.h"

namespace tolp {
namespace {

using testing::GraphicsArchiveBuilder;
using testing::PlaneCodes;

TEST(GraphicsInAPresentation, ImagesAndPalettesOfEveryChunkReachTheDisplay) {
  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  levels[1] = {15, 0, 1};
  levels[8] = {0, 20, 0};  // above 15: 335, of which the display takes the lowest byte
  GraphicsArchiveBuilder first;
  first.Palette(levels);
  // Group 2 of rows 10 and 11: pixel 0 colour 1 (latch 0), pixel 7 colour 8 (latch 3).
  first.Image(2, 10, 2, 11,
              PlaneCodes().Skip(10 * 80 + 2).Load(0xF, {0x80, 0, 0, 0x01}).Run(1).End());
  GraphicsArchiveBuilder second;  // its image paints with the latches the first one left
  second.Image(4, 20, 4, 20, PlaneCodes().Skip(20 * 80 + 4).Run(1).End());
  testing::PresentationBuilder file;
  file.Script("pal0 d1,1,5 d0 \\").Chunk(first.Build()).Chunk(second.Build());

  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(file.Build()));
  ASSERT_EQ(run.wa().graphics.images.image_count, 2u);
  run.Run();
  ASSERT_TRUE(run.halted());

  const auto& shown = run.wa().graphics.display.display_image;
  auto at = [&](int x, int y) { return shown[static_cast<std::size_t>(y) * 640 + x]; };
  EXPECT_EQ(at(16, 10), 1);  // image 0 at its own place
  EXPECT_EQ(at(23, 11), 8);
  EXPECT_EQ(at(17, 10), 0);
  EXPECT_EQ(at(40, 25), 1);  // image 1 (columns 32-39, row 20) one group right, five rows down
  EXPECT_EQ(at(47, 25), 8);
  EXPECT_EQ(at(32, 20), 0);

  const auto& palette = run.wa().graphics.display.display_palette;  // blue, green, red
  EXPECT_EQ(palette[1][2], 255);
  EXPECT_EQ(palette[1][1], 0);
  EXPECT_EQ(palette[1][0], 31);
  EXPECT_EQ(palette[8][1], 335 & 0xFF);
}

}  // namespace
}  // namespace tolp
