// A work area starts all zero whether its memory is fresh from the system or the memory of the
// last one freed: the large records that their constructors leave alone (display image,
// composition buffer, stored palettes) and the image table's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/runtime/work_area.h"

namespace tolp {
namespace {

void ExpectFresh(const WorkArea& wa) {
  const graphics::GraphicsState& g = wa.graphics;
  EXPECT_TRUE(std::all_of(g.display.display_image.begin(), g.display.display_image.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(g.display.composition.begin(), g.display.composition.end(),
                          [](std::uint8_t b) { return b == 0; }));
  for (const graphics::Palette& p : g.palettes.palettes) {
    for (const graphics::PaletteEntry& e : p) {
      ASSERT_EQ(e.red | e.green | e.blue, 0);
    }
  }
  EXPECT_EQ(g.images.image_count, 0u);
  for (std::size_t n = 0; n < graphics::kMaxImages; n += graphics::ImageSlots::kBlockEntries) {
    EXPECT_EQ(g.images.images[n].size, 0u) << n;
    EXPECT_EQ(g.images.images[n].pixels, nullptr) << n;
  }
}

TEST(WorkArea, StartsZeroedInFreshMemoryAndInTheMemoryOfOneFreed) {
  std::unique_ptr<WorkArea> wa = CreateWorkArea();
  ExpectFresh(*wa);
  graphics::GraphicsState& g = wa->graphics;
  g.display.display_image.fill(7);
  g.display.composition.fill(9);
  for (graphics::Palette& p : g.palettes.palettes) p.fill({15, 30, 45});
  g.images.image_count = 200;
  g.images.images[130].size = 8;
  g.images.images[130].pixels = std::make_unique<std::uint8_t[]>(8);
  const void* memory = wa.get();
  wa.reset();
  wa = CreateWorkArea();  // the freed one's memory, kept for the next
  EXPECT_EQ(static_cast<const void*>(wa.get()), memory);
  ExpectFresh(*wa);
  std::unique_ptr<WorkArea> second = CreateWorkArea();  // fresh memory beside it
  ExpectFresh(*second);
}

}  // namespace
}  // namespace tolp
