// Where the 640 x 400 frame is shown inside the window for each scaling mode.
#pragma once

namespace tolp::window {

/// How the frame fills the window. The numbers are those of Ctrl+1 ... Ctrl+4 and of the
/// kept setting.
enum class ScalingMode {
  kStretch = 1,        // the whole window, whatever its shape
  kSquarePixels = 2,   // the largest 16:10 rectangle, black bars beside it
  kFourByThree = 3,    // the largest 4:3 rectangle (as on the screens of the time), black bars
  kWholeMultiple = 4,  // the largest whole multiple of 640 x 400, centred
};

inline constexpr ScalingMode kDefaultScalingMode = ScalingMode::kStretch;

/// The mode with the given number, or the default for a number that names none.
ScalingMode ScalingModeFromNumber(int number);

/// A rectangle of window pixels.
struct ViewRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ViewRect&) const = default;
  bool Empty() const { return width <= 0 || height <= 0; }
};

/// The rectangle of a window of `width` x `height` pixels that shows the frame; the rest is
/// black. Shapes that do not divide evenly are rounded to the nearest pixel and centred with
/// the odd pixel on the right or bottom. A window smaller than 640 x 400 gets the square-pixel
/// rectangle in the whole-multiple mode (no multiple fits).
ViewRect ComputeViewport(ScalingMode mode, int width, int height);

}  // namespace tolp::window
