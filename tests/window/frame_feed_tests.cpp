// The frame feed: frames through their palette, handed over only when rows changed.
#include <gtest/gtest.h>

#include <vector>

#include "engine/graphics/palette.h"
#include "engine/window/frame_feed.h"

namespace tolp::window {
namespace {

struct Delivered {
  std::shared_ptr<const Frame> frame;
  std::vector<RowBand> bands;
};

TEST(FrameFeed, ConvertsThroughTheFramesPaletteAndSkipsUnchangedFrames) {
  std::vector<Delivered> delivered;
  SpareFrames spares;
  FrameFeed feed(
      [&](std::shared_ptr<const Frame> f, std::vector<RowBand> b) {
        delivered.push_back({std::move(f), std::move(b)});
      },
      &spares);
  graphics::ShownFrame shown;
  shown.palette[2] = {0, 0, 255, 0};  // red
  shown.palette[3] = {255, 0, 0, 0};  // blue
  for (int x = 0; x < 640; ++x) shown.indices[std::size_t(10) * 640 + x] = 2;
  feed.Feed(shown, 1000);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].bands, (std::vector<RowBand>{{0, 400}}));
  EXPECT_EQ(delivered[0].frame->Row(10)[639], 0xffff0000u);
  EXPECT_EQ(delivered[0].frame->Row(11)[0], 0xff000000u);
  EXPECT_EQ(delivered[0].frame->at_us, 1000);

  feed.Feed(shown, 2000);  // nothing changed: no frame
  EXPECT_EQ(delivered.size(), 1u);
  shown.indices[std::size_t(200) * 640 + 5] = 3;
  feed.Feed(shown, 3000);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].bands, (std::vector<RowBand>{{200, 1}}));
  EXPECT_EQ(delivered[1].frame->Row(200)[5], 0xff0000ffu);
  EXPECT_EQ(delivered[1].frame->indices[std::size_t(200) * 640 + 5], 3);

  // A new palette alone changes every row that uses it.
  shown.palette[2] = {0, 255, 0, 0};
  feed.Feed(shown, 4000);
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[2].bands, (std::vector<RowBand>{{10, 1}}));
  EXPECT_EQ(delivered[2].frame->Row(10)[0], 0xff00ff00u);
  EXPECT_EQ(delivered[2].frame->palette[2], (std::array<std::uint8_t, 4>{0, 255, 0, 0}));

  // After a reset the next frame comes whole.
  feed.Reset();
  feed.Feed(shown, 5000);
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[3].bands, (std::vector<RowBand>{{0, 400}}));
}

}  // namespace
}  // namespace tolp::window
