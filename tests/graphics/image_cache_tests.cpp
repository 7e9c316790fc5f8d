// Images decoded on demand: a load holds no pixels, the cache stays within its bound, and an
// image dropped from it decodes again to the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/pages.h"
#include "tests/support/graphics_archive_builder.h"
#include "tests/support/hostile_files.h"
#include "tests/support/script_runner.h"

namespace tolp::graphics {
namespace {

using testing::GraphicsArchiveBuilder;
using testing::PlaneCodes;

// Loads generated archives and watches which table entries hold pixels, beside the byte total the
// table keeps itself. One test draws the images through a script, the other asks ImagePixels for
// them one by one and compares the result with a second state loaded with a full canvas reset,
// whose entries hold their pixels straight after the load. A call of ImagePixels may drop the
// pixels of other entries, so a pointer has to be used before the next call.
std::size_t EntriesHoldingPixels(const ImageTable& table) {
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < table.image_count; ++i) n += table.images[i].pixels != nullptr;
  return n;
}

// 4,096 empty full-canvas records took 1.2 GB when every image was decoded at load.
TEST(ImageCache, ManyFullCanvasImagesCostNoMoreThanTheCache) {
  testing::ScriptRunner run;
  ASSERT_TRUE(run.Load(testing::ManyFullCanvasImages(kMaxImages)));
  const ImageTable& table = run.wa().graphics.images;
  ASSERT_EQ(table.image_count, static_cast<std::uint32_t>(kMaxImages));
  EXPECT_EQ(table.cached_bytes, 0u);
  EXPECT_EQ(EntriesHoldingPixels(table), 0u);

  run.Run();  // draws every image once
  ASSERT_TRUE(run.halted());
  EXPECT_EQ(run.var(1), kMaxImages);
  EXPECT_LE(table.cached_bytes, kImageCacheBytes);
  // Each image fills a whole plane, so the bound in bytes divided by the plane size is the largest
  // number of entries that can hold pixels. The check for more than none keeps an unused cache
  // from passing.
  EXPECT_LE(EntriesHoldingPixels(table), kImageCacheBytes / kPlaneBytes);
  EXPECT_GT(EntriesHoldingPixels(table), 0u);
}

TEST(ImageCache, AnImageDroppedFromTheCacheDecodesAgainToTheSamePixels) {
  constexpr int kImages = 2 * kImageCacheBytes / kPlaneBytes;  // twice what the cache holds
  GraphicsArchiveBuilder archive;
  for (int i = 0; i < kImages; ++i) {
    const auto b = static_cast<std::uint8_t>(i);
    // Start position and loaded bytes depend on i, so that images differ and pixels from the wrong
    // entry fail the comparison: image 1 skips 37, image 2 skips 74. Columns 0 to 79 count groups
    // of eight, which makes 640 pixels by 480 rows, a full plane.
    archive.Image(0, 0, 79, 479,
                  PlaneCodes()
                      .Skip(static_cast<unsigned>(i * 37 % 3000))
                      .Load(0xF, {b, 0x5A, 0, b})
                      .Run(40)
                      .Load(0x1, {static_cast<std::uint8_t>(~b)})
                      .Run(9)
                      .End());
  }
  const auto& bytes = archive.Build();
  auto lazy = std::make_unique<GraphicsState>();
  auto full = std::make_unique<GraphicsState>();
  ASSERT_TRUE(AllocatePlanes(lazy->pages));
  ASSERT_TRUE(AllocatePlanes(full->pages));
  ASSERT_EQ(LoadGraphicsArchive(*lazy, bytes.data(), bytes.size()), 1);
  ASSERT_EQ(LoadGraphicsArchiveWith(CanvasReset::kFull, *full, bytes.data(), bytes.size()), 1);
  ASSERT_EQ(lazy->images.image_count, static_cast<std::uint32_t>(kImages));

  for (std::uint32_t n = 0; n < static_cast<std::uint32_t>(kImages); ++n) {
    const std::uint8_t* pixels = ImagePixels(lazy->images, n);
    ASSERT_NE(pixels, nullptr) << n;
    ASSERT_EQ(std::memcmp(pixels, full->images.images[n].pixels.get(), kPlaneBytes), 0) << n;
    ASSERT_LE(lazy->images.cached_bytes, kImageCacheBytes);
  }
  // Without this check the next call could simply return pixels still held, and the second
  // decoding would go untested.
  ASSERT_EQ(lazy->images.images[0].pixels, nullptr) << "the first image was dropped";
  const std::uint8_t* again = ImagePixels(lazy->images, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(again, full->images.images[0].pixels.get(), kPlaneBytes), 0);
  EXPECT_LE(lazy->images.cached_bytes, kImageCacheBytes);
}

}  // namespace
}  // namespace tolp::graphics
