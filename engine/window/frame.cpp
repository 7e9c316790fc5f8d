// Converting the display image into frames, finding changed rows, stretching onto the window.
#include "engine/window/frame.h"

#include <algorithm>
#include <cstring>

namespace tolp::window {

PixelTable MakePixelTable(const graphics::DisplayPalette& palette) {
  PixelTable table;
  table.fill(0xff000000u);
  for (int i = 0; i < graphics::kPaletteSize; ++i) {
    const graphics::Rgb c = graphics::RgbOf(palette[static_cast<std::size_t>(i)]);
    // The colour's first component lands in bits 16-23 and the alpha byte is always 0xff: {255,
    // 128, 0} becomes 0xffff8000.
    table[i] = 0xff000000u | (std::uint32_t(c[0]) << 16) | (std::uint32_t(c[1]) << 8) | c[2];
  }
  return table;
}

void ConvertDisplayImage(const std::uint8_t* display_image, const PixelTable& table, Frame& frame) {
  const std::uint8_t* src = display_image;
  std::uint32_t* dst = frame.pixels.data();
  // Source and frame are both packed 640 to a row, so one index walks both, and stopping after
  // 256000 pixels leaves out the rows below 400. Only the pixels are written here; FrameFeed::Feed
  // fills in the indices, palette and time.
  for (int i = 0; i < kFrameWidth * kFrameHeight; ++i) dst[i] = table[src[i]];
}

// Compares whole rows from the top down, so the bands come out in ascending order with at least
// one equal row between them. Two identical frames give an empty list, which Feed takes to mean
// that there is nothing to show.
std::vector<RowBand> ChangedBands(const Frame* previous, const Frame& next) {
  std::vector<RowBand> bands;
  if (!previous) {
    bands.push_back({0, kFrameHeight});
    return bands;
  }
  constexpr std::size_t kRowBytes = kFrameWidth * sizeof(std::uint32_t);
  for (int y = 0; y < kFrameHeight; ++y) {
    if (std::memcmp(previous->Row(y), next.Row(y), kRowBytes) == 0) continue;
    // The last band ends just above row y, so it grows: changed rows 3, 4, 5 and 9 give {3, 3} and
    // {9, 1}.
    if (!bands.empty() && bands.back().first + bands.back().count == y) {
      ++bands.back().count;
    } else {
      bands.push_back({y, 1});
    }
  }
  return bands;
}

RowSpan TargetRowsOfBand(const RowBand& band, int target_height) {
  // Target row t shows source row t * 400 / target_height; the first target row that shows
  // source row s is ceil(s * target_height / 400).
  auto first_showing = [target_height](int s) {
    // Adding 399 before dividing rounds up. For source row 1 at target height 1000 the span is [3,
    // 5): rows 3 and 4 map back to 1, row 5 to 2. At height 200 it is [1, 1), empty, because the
    // shrink skips that row.
    return int((std::int64_t(s) * target_height + kFrameHeight - 1) / kFrameHeight);
  };
  RowSpan span{first_showing(band.first), first_showing(band.first + band.count)};
  span.first = std::clamp(span.first, 0, target_height);
  span.last = std::clamp(span.last, span.first, target_height);
  return span;
}

void FrameStretcher::PrepareColumns(int target_width) {
  if (columns_for_width_ == target_width) return;
  column_source_.resize(std::size_t(target_width));
  for (int x = 0; x < target_width; ++x) {
    // With x below target_width the result stays below 640, so the map never leads past a row's
    // end: column 999 of 1000 reads 639.
    column_source_[std::size_t(x)] = std::uint16_t(std::int64_t(x) * kFrameWidth / target_width);
  }
  columns_for_width_ = target_width;
}

void FrameStretcher::Stretch(const Frame& frame, std::uint32_t* target, std::ptrdiff_t stride,
                             int target_width, int target_height, int x, int y, int width,
                             int height) {
  if (target_width <= 0 || target_height <= 0) return;
  const int x0 = std::max(x, 0);
  const int y0 = std::max(y, 0);
  const int x1 = std::min(x + width, target_width);
  const int y1 = std::min(y + height, target_height);
  if (x0 >= x1 || y0 >= y1) return;
  PrepareColumns(target_width);

  // A whole multiple of the width repeats each source pixel; otherwise look each column up.
  const int repeat = target_width % kFrameWidth == 0 ? target_width / kFrameWidth : 0;
  const std::size_t span_bytes = std::size_t(x1 - x0) * sizeof(std::uint32_t);
  int previous_source_row = -1;
  const std::uint32_t* previous_row = nullptr;
  for (int ty = y0; ty < y1; ++ty) {
    const int sy = int(std::int64_t(ty) * kFrameHeight / target_height);
    std::uint32_t* out = target + std::ptrdiff_t(ty) * stride + x0;
    // Source rows never decrease as ty grows, so repeats are adjacent and can be copied from the
    // target row just written. The initial -1 matches no row, so previous_row is set before its
    // first use.
    if (sy == previous_source_row) {
      std::memcpy(out, previous_row, span_bytes);
    } else {
      const std::uint32_t* src = frame.Row(sy);
      // Both clipped edges must fall on a group boundary, or a group would be cut. At width 1920,
      // columns 3 to 9 are two groups starting at source column 1; a start at 4 goes through the
      // map.
      if (repeat > 0 && x0 % repeat == 0 && x1 % repeat == 0) {
        const std::uint32_t* s = src + x0 / repeat;
        const int groups = (x1 - x0) / repeat;
        std::uint32_t* o = out;
        if (repeat == 3) {
          for (int i = 0; i < groups; ++i, o += 3) o[0] = o[1] = o[2] = s[i];
        } else if (repeat == 2) {
          for (int i = 0; i < groups; ++i, o += 2) o[0] = o[1] = s[i];
        } else {
          for (int i = 0; i < groups; ++i, o += repeat) std::fill_n(o, repeat, s[i]);
        }
      } else {
        const std::uint16_t* map = column_source_.data();
        for (int tx = x0; tx < x1; ++tx) out[tx - x0] = src[map[tx]];
      }
      previous_source_row = sy;
      previous_row = out;
    }
  }
}

}  // namespace tolp::window
