// Image placement: stored images onto the drawing page, wrapping at the page edges.
#include "engine/graphics/image_placement.h"

#include <cstring>

#include "engine/graphics/image_cache.h"

namespace tolp::graphics {
namespace {

/// One wrap at the page edge; -1 when the place is still outside the page after it.
std::int64_t WrapOnce(std::int64_t v, std::int64_t extent) {
  // With extent 640, -8 becomes 632 and 650 becomes 10, but 1300 becomes 660 and gives -1.
  if (v < 0)
    v += extent;
  else if (v >= extent)
    v -= extent;
  return (v < 0 || v >= extent) ? -1 : v;
}

}  // namespace

void DrawImage(Pages& pages, ImageTable& table, std::int32_t index, std::int32_t x, std::int32_t y,
               const DecodeStop* stop) {
  if (table.image_count == 0) return;  // no entry to fall back on
  std::uint32_t n = static_cast<std::uint32_t>(index);
  if (n >= table.image_count) n = table.image_count - 1;
  const ImageEntry& e = table.images[n];
  const int page = pages.draw_page & 1;
  std::uint8_t* work = pages.work_plane[page].get();
  std::uint8_t* view = pages.view_plane[page].get();
  if (!work || !view) return;
  pages.pages_equal = false;

  const std::int64_t width = static_cast<std::int64_t>(e.right) - e.left + 1;
  const std::int64_t height = static_cast<std::int64_t>(e.bottom) - e.top + 1;
  const std::uint8_t* pixels =
      width > 0 && height > 0 && pages.draw_pixels ? ImagePixels(table, n, stop) : nullptr;
  if (pixels && width > 0 && height > 0 && width % 8 == 0 &&
      static_cast<std::uint64_t>(width * height) <= e.size) {
    const std::int64_t groups = width / 8;
    const std::int64_t first_column = static_cast<std::int64_t>(x) * 8 + e.left;
    const std::int64_t first_row = static_cast<std::int64_t>(y) + e.top;
    // An image whose columns all lie on the page needs no wrap: its rows' runs of groups that
    // are not transparent are copied whole.
    const bool columns_inside = first_column >= 0 && first_column + width <= kPageWidth;
    const std::uint8_t* source = pixels;
    for (std::int64_t r = 0; r < height; ++r) {
      const std::int64_t row = WrapOnce(first_row + r, kPageHeight);
      if (row < 0) {
        source += width;
        continue;
      }
      const std::size_t row_at = static_cast<std::size_t>(row) * kPageWidth;
      if (columns_inside) {
        for (std::int64_t g = 0; g < groups;) {
          if (source[g * 8] == kTransparent) {
            ++g;
            continue;
          }
          std::int64_t end = g + 1;
          while (end < groups && source[end * 8] != kTransparent) ++end;
          const std::size_t at = row_at + static_cast<std::size_t>(first_column + g * 8);
          const auto bytes = static_cast<std::size_t>((end - g) * 8);
          std::memcpy(work + at, source + g * 8, bytes);
          std::memcpy(view + at, source + g * 8, bytes);
          g = end;
        }
        source += width;
        continue;
      }
      for (std::int64_t g = 0; g < groups; ++g, source += 8) {
        if (source[0] == kTransparent) continue;
        const std::int64_t column = WrapOnce(first_column + g * 8, kPageWidth);
        if (column < 0 || column > kPageWidth - 8) continue;
        std::memcpy(work + row_at + column, source, 8);
        std::memcpy(view + row_at + column, source, 8);
      }
    }
  }
  if (pages.draw_page == pages.shown_page) pages.dirty = 1;
}

}  // namespace tolp::graphics
