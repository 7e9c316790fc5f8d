// The viewport table: where each scaling mode shows the frame in windows of several shapes.
#include <gtest/gtest.h>

#include "engine/window/viewport.h"

namespace tolp::window {
namespace {

struct ViewportCase {
  ScalingMode mode;
  int width;
  int height;
  ViewRect expected;
};

class ViewportTable : public ::testing::TestWithParam<ViewportCase> {};

TEST_P(ViewportTable, ShowsTheFrameWhereTheModeSays) {
  const ViewportCase& c = GetParam();
  EXPECT_EQ(ComputeViewport(c.mode, c.width, c.height), c.expected);
}

constexpr ScalingMode kStretch = ScalingMode::kStretch;
constexpr ScalingMode kSquare = ScalingMode::kSquarePixels;
constexpr ScalingMode kFourThree = ScalingMode::kFourByThree;
constexpr ScalingMode kMultiple = ScalingMode::kWholeMultiple;

INSTANTIATE_TEST_SUITE_P(
    Modes, ViewportTable,
    ::testing::Values(
        // Stretch: the whole window, whatever its shape.
        ViewportCase{kStretch, 640, 400, {0, 0, 640, 400}},
        ViewportCase{kStretch, 1280, 1024, {0, 0, 1280, 1024}},
        ViewportCase{kStretch, 301, 77, {0, 0, 301, 77}},
        // Square pixels: 16:10, bars above and below or left and right.
        ViewportCase{kSquare, 640, 400, {0, 0, 640, 400}},
        ViewportCase{kSquare, 1280, 1024, {0, 112, 1280, 800}},
        ViewportCase{kSquare, 1000, 400, {180, 0, 640, 400}},
        ViewportCase{kSquare, 1001, 401, {179, 0, 642, 401}},  // 641.6 rounds to 642
        ViewportCase{kSquare, 1920, 1080, {96, 0, 1728, 1080}},
        // 4:3: narrower than the frame's own shape.
        ViewportCase{kFourThree, 640, 400, {53, 0, 533, 400}},
        ViewportCase{kFourThree, 1280, 1024, {0, 32, 1280, 960}},
        ViewportCase{kFourThree, 800, 600, {0, 0, 800, 600}},
        ViewportCase{kFourThree, 1920, 1080, {240, 0, 1440, 1080}},
        // Whole multiple: the largest that fits, centred; below 1x the square-pixel shape.
        ViewportCase{kMultiple, 640, 400, {0, 0, 640, 400}},
        ViewportCase{kMultiple, 1280, 1024, {0, 112, 1280, 800}},
        ViewportCase{kMultiple, 1279, 1024, {319, 312, 640, 400}},
        ViewportCase{kMultiple, 1920, 1080, {320, 140, 1280, 800}},
        ViewportCase{kMultiple, 2560, 1600, {0, 0, 2560, 1600}},
        ViewportCase{kMultiple, 600, 300, {60, 0, 480, 300}},
        // Nothing to show in an empty window.
        ViewportCase{kStretch, 0, 400, {}}, ViewportCase{kSquare, 640, 0, {}},
        ViewportCase{kMultiple, -5, -5, {}}));

TEST(ScalingModeNumbers, NameTheFourModesAndFallBackToStretch) {
  EXPECT_EQ(ScalingModeFromNumber(1), ScalingMode::kStretch);
  EXPECT_EQ(ScalingModeFromNumber(2), ScalingMode::kSquarePixels);
  EXPECT_EQ(ScalingModeFromNumber(3), ScalingMode::kFourByThree);
  EXPECT_EQ(ScalingModeFromNumber(4), ScalingMode::kWholeMultiple);
  for (int n : {0, 5, -1, 99}) EXPECT_EQ(ScalingModeFromNumber(n), ScalingMode::kStretch) << n;
}

}  // namespace
}  // namespace tolp::window
