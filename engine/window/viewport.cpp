// The viewport computation shared by painting, band repaints and full screen.
#include "engine/window/viewport.h"

#include <algorithm>
#include <cstdint>

#include "engine/window/frame.h"

namespace tolp::window {
namespace {

/// The largest rectangle of shape aspect_w : aspect_h inside width x height, centred.
ViewRect Fit(int width, int height, int aspect_w, int aspect_h) {
  ViewRect r;
  // Cross-multiplying compares the two shapes without fractions, in 64 bits so that the products
  // do not overflow. For 4:3 in 1920 x 1080, 5760 >= 4320, so the height is the limit and the
  // width becomes 1440.
  if (std::int64_t(width) * aspect_h >= std::int64_t(height) * aspect_w) {
    r.height = height;
    // Adding half the divisor rounds to the nearest pixel: height 101 at 4:3 gives (808 + 3) / 6 =
    // 135.
    r.width = int((std::int64_t(height) * aspect_w * 2 + aspect_h) / (2 * aspect_h));
  } else {
    r.width = width;
    r.height = int((std::int64_t(width) * aspect_h * 2 + aspect_w) / (2 * aspect_w));
  }
  r.width = std::clamp(r.width, 0, width);
  r.height = std::clamp(r.height, 0, height);
  // When the spare width is odd, the extra pixel falls on the right.
  r.x = (width - r.width) / 2;
  r.y = (height - r.height) / 2;
  return r;
}

}  // namespace

ScalingMode ScalingModeFromNumber(int number) {
  // PlayerSettings stores the mode as the enum's numeric value, so these cases must agree with it;
  // an unknown stored number falls back to the default.
  switch (number) {
    case 1:
      return ScalingMode::kStretch;
    case 2:
      return ScalingMode::kSquarePixels;
    case 3:
      return ScalingMode::kFourByThree;
    case 4:
      return ScalingMode::kWholeMultiple;
    default:
      return kDefaultScalingMode;
  }
}

ViewRect ComputeViewport(ScalingMode mode, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  switch (mode) {
    case ScalingMode::kStretch:
      return {0, 0, width, height};
    case ScalingMode::kSquarePixels:
      return Fit(width, height, kFrameWidth, kFrameHeight);
    case ScalingMode::kFourByThree:
      return Fit(width, height, 4, 3);
    case ScalingMode::kWholeMultiple: {
      // The smaller factor lets both sides fit: 1920 x 1080 gives min(3, 2) = 2, a 1280 x 800
      // picture at (320, 140).
      const int factor = std::min(width / kFrameWidth, height / kFrameHeight);
      // Below 640 x 400 the factor is 0 and the picture would vanish, so it is shrunk to fit
      // instead.
      if (factor < 1) return Fit(width, height, kFrameWidth, kFrameHeight);
      ViewRect r{0, 0, kFrameWidth * factor, kFrameHeight * factor};
      r.x = (width - r.width) / 2;
      r.y = (height - r.height) / 2;
      return r;
    }
  }
  return {0, 0, width, height};
}

}  // namespace tolp::window
