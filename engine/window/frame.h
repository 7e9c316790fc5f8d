// Display frames: the shown 640 x 400 picture as 32-bit pixels, changed row bands, the stretch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/graphics/palette.h"

namespace tolp::window {

inline constexpr int kFrameWidth = graphics::kPageWidth;     // 640
inline constexpr int kFrameHeight = graphics::kShownHeight;  // 400

/// One converted picture: 640 x 400 pixels 0xffRRGGBB, row 0 at the top, with the palette
/// indices and the palette it was converted from (what a screenshot saves), and its time.
struct Frame {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kFrameWidth * kFrameHeight);
  std::vector<std::uint8_t> indices = std::vector<std::uint8_t>(kFrameWidth * kFrameHeight);
  graphics::DisplayPalette palette{};
  /// The script time from which the playback showed it.
  std::int64_t at_us = 0;
  const std::uint32_t* Row(int y) const { return pixels.data() + std::size_t(y) * kFrameWidth; }
  std::uint32_t* Row(int y) { return pixels.data() + std::size_t(y) * kFrameWidth; }
};

/// Rows first .. first + count - 1 of a frame.
struct RowBand {
  int first = 0;
  int count = 0;
  bool operator==(const RowBand&) const = default;
};

/// The 16 display palette entries (blue, green, red, 0) as 32-bit pixels; indices 16-255 map to
/// black, so that no byte of the display image reads outside the table.
using PixelTable = std::array<std::uint32_t, 256>;
PixelTable MakePixelTable(const graphics::DisplayPalette& palette);

/// Converts the top 640 x 400 of a 640 x 480 display image into `frame` through `table`.
void ConvertDisplayImage(const std::uint8_t* display_image, const PixelTable& table, Frame& frame);

/// The bands of rows in which `next` differs from `previous` (every row when previous is null).
std::vector<RowBand> ChangedBands(const Frame* previous, const Frame& next);

/// The target rows [first, last) that show source rows of `band` in a stretch to target_height.
struct RowSpan {
  int first = 0;
  int last = 0;
};
RowSpan TargetRowsOfBand(const RowBand& band, int target_height);

/// Nearest-neighbour stretch of a frame onto a target of target_width x target_height pixels.
/// Keeps the column map of the last target width, so it is cheap to call for every paint.
class FrameStretcher {
 public:
  /// Writes the pixels of the target rectangle (x, y, width, height) (clipped to the target)
  /// at `target`, the address of target pixel (0, 0), rows `stride` pixels apart.
  void Stretch(const Frame& frame, std::uint32_t* target, std::ptrdiff_t stride, int target_width,
               int target_height, int x, int y, int width, int height);

 private:
  void PrepareColumns(int target_width);

  int columns_for_width_ = -1;
  std::vector<std::uint16_t> column_source_;  // target column -> source column
};

}  // namespace tolp::window
