// Pages, drawing primitives and composition.
#include "engine/graphics/pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/kernel/memory_poison.h"

namespace tolp::graphics {
namespace {

// Released planes wait here for the next load: a process that loads again and again (a batch
// run, the fuzz targets, the tests) clears pages it has already touched instead of having the
// system map and fault in 1.2 MB of fresh ones each time. At most one load's worth is kept;
// the planes hold nothing of the presentation that released them (they are cleared before
// use), and under AddressSanitizer a waiting plane is poisoned, so a late access to a released
// plane is still reported.
class PlanePool {
 public:
  static PlanePool& Get() {
    static PlanePool* pool = new PlanePool;  // lives for the whole process
    return *pool;
  }

  /// A cleared plane: a waiting one, else a new one (null when memory runs out).
  Plane Take() {
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) {
        Plane plane = std::move(spare_[--count_]);
        kernel::UnpoisonMemory(plane.get(), kPlaneBytes);
        std::memset(plane.get(), 0, kPlaneBytes);
        return plane;
      }
    }
    return NewPlane();
  }

  /// Takes a released plane (none: nothing happens); frees it when the pool is full.
  void Give(Plane& plane) {
    if (!plane) return;
    std::lock_guard lock(mutex_);
    if (count_ == spare_.size()) {
      plane.reset();
      return;
    }
    kernel::PoisonMemory(plane.get(), kPlaneBytes);
    spare_[count_++] = std::move(plane);
  }

 private:
  std::mutex mutex_;
  std::array<Plane, 4> spare_;
  std::size_t count_ = 0;
};

constexpr std::int32_t ClampX(std::int32_t x) {
  return x < 0 ? 0 : (x >= kPageWidth ? kPageWidth - 1 : x);
}
constexpr std::int32_t ClampY(std::int32_t y) {
  return y < 0 ? 0 : (y >= kPageHeight ? kPageHeight - 1 : y);
}

/// A rectangle of the page after clamping both corners and ordering them per axis.
struct Rect {
  std::int32_t left, top, right, bottom;
};

Rect ClampedRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  x1 = ClampX(x1);
  x2 = ClampX(x2);
  y1 = ClampY(y1);
  y2 = ClampY(y2);
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

bool HasPage(const Pages& pages, int page) {
  return pages.work_plane[page] && pages.view_plane[page];
}

/// Drawing on the page that is shown changes the screen; drawing on either page makes the two
/// differ.
void MarkDrawn(Pages& pages) {
  pages.pages_equal = false;
  if (pages.draw_page == pages.shown_page) pages.dirty = 1;
}

/// Copies both planes of one page onto the other, unless they already hold the same pixels.
void CopyPage(Pages& pages, int from, int to) {
  if (!HasPage(pages, 0) || !HasPage(pages, 1)) return;
  if (!pages.pages_equal && pages.draw_pixels) {
    std::memcpy(pages.work_plane[to].get(), pages.work_plane[from].get(), kPlaneBytes);
    std::memcpy(pages.view_plane[to].get(), pages.view_plane[from].get(), kPlaneBytes);
    pages.pages_equal = true;
  }
  if (pages.shown_page == to) pages.dirty = 1;
}

/// Copies one source row of `count` pixels within a plane in the order the pixels are visited:
/// left to right, each read seeing the writes before it (so a destination further right on the
/// same row repeats the start of the row).
void MoveRow(std::uint8_t* plane, std::size_t from, std::size_t to, std::size_t count) {
  if (to > from && to < from + count) {
    for (std::size_t i = 0; i < count; ++i) plane[to + i] = plane[from + i];
  } else {
    std::memmove(plane + to, plane + from, count);
  }
}

}  // namespace

Plane NewPlane() { return Plane(static_cast<std::uint8_t*>(std::calloc(kPlaneBytes, 1))); }

bool AllocatePlanes(Pages& pages) {
  pages.pages_equal = false;
  PlanePool& pool = PlanePool::Get();
  for (int page = 0; page < 2; ++page) {
    // Planes still held go back first: the four planes are always cleared ones.
    pool.Give(pages.work_plane[page]);
    pool.Give(pages.view_plane[page]);
    pages.work_plane[page] = pool.Take();
    pages.view_plane[page] = pool.Take();
    if (!pages.work_plane[page] || !pages.view_plane[page]) {
      ReleasePlanes(pages);
      return false;
    }
  }
  return true;
}

void ReleasePlanes(Pages& pages) {
  pages.pages_equal = false;
  PlanePool& pool = PlanePool::Get();
  for (int page = 0; page < 2; ++page) {
    pool.Give(pages.work_plane[page]);
    pool.Give(pages.view_plane[page]);
  }
}

void ResetPages(Pages& pages) {
  pages.draw_page = 0;
  pages.shown_page = 0;
  pages.dirty = 0;
  pages.pages_equal = false;
  pages.roll_offset = 0;
  pages.roll_mode = 0;
  pages.mask_left = 0;
  pages.mask_top = 0;
  pages.mask_right = 639;
  pages.mask_bottom = 399;
}

std::int32_t WrapLength(std::int32_t roll_mode) {
  switch (roll_mode) {
    case 1:
      return kRollWrapMode1;
    case 2:
      return kRollWrapMode2;
    default:
      return kRollWrapMode0;
  }
}

void FillBox(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::int32_t bit3, std::int32_t bit2, std::int32_t bit1, std::int32_t bit0) {
  const int page = pages.draw_page & 1;
  if (!HasPage(pages, page)) return;
  MarkDrawn(pages);
  if (!pages.draw_pixels) return;
  const Rect r = ClampedRect(x1, y1, x2, y2);
  const auto colour =
      static_cast<std::uint8_t>((bit3 & 1) * 8 + (bit2 & 1) * 4 + (bit1 & 1) * 2 + (bit0 & 1));
  const std::size_t width = static_cast<std::size_t>(r.right - r.left + 1);
  for (std::int32_t y = r.top; y <= r.bottom; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * kPageWidth + r.left;
    std::memset(pages.work_plane[page].get() + at, colour, width);
    std::memset(pages.view_plane[page].get() + at, colour, width);
  }
}

void ClearPage(Pages& pages) {
  const int page = pages.draw_page & 1;
  if (!HasPage(pages, page)) return;
  MarkDrawn(pages);
  if (!pages.draw_pixels) return;
  std::memset(pages.work_plane[page].get(), 0, kPlaneBytes);
  std::memset(pages.view_plane[page].get(), 0, kPlaneBytes);
}

void MoveRect(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
              std::int32_t to_x, std::int32_t to_y) {
  const int page = pages.draw_page & 1;
  if (!HasPage(pages, page)) return;
  MarkDrawn(pages);
  if (!pages.draw_pixels) return;
  const Rect src = ClampedRect(x1, y1, x2, y2);
  to_x = ClampX(to_x);
  to_y = ClampY(to_y);
  // A destination column of 640 or more ends its row; a destination row of 480 or more ends
  // the operation. Nothing wraps.
  const std::size_t count =
      static_cast<std::size_t>(std::min(src.right - src.left + 1, kPageWidth - to_x));
  const std::int32_t rows = std::min(src.bottom - src.top + 1, kPageHeight - to_y);
  for (std::uint8_t* plane : {pages.work_plane[page].get(), pages.view_plane[page].get()}) {
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::size_t from = static_cast<std::size_t>(src.top + i) * kPageWidth + src.left;
      const std::size_t to = static_cast<std::size_t>(to_y + i) * kPageWidth + to_x;
      MoveRow(plane, from, to, count);
    }
  }
}

void CopyPage0To1(Pages& pages) { CopyPage(pages, 0, 1); }

void CopyPage1To0(Pages& pages) { CopyPage(pages, 1, 0); }

void ShowPage(Pages& pages, std::int32_t n) {
  if ((n & 1) != pages.shown_page) pages.dirty = 1;
  pages.shown_page = n & 1;
}

void SelectDrawPage(Pages& pages, std::int32_t n) { pages.draw_page = n & 1; }

void SetRoll(Pages& pages, std::int32_t offset, std::int32_t mode) {
  pages.roll_offset = offset;
  pages.roll_mode = mode;
  pages.dirty = 1;
}

void SetMaskRect(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const Rect r = ClampedRect(x1, y1, x2, y2);
  pages.mask_left = r.left;
  pages.mask_top = r.top;
  pages.mask_right = r.right;
  pages.mask_bottom = r.bottom;
  pages.dirty = 1;
}

void ComposeShownPage(const Pages& pages, Display& display) {
  const std::uint8_t* view = pages.view_plane[pages.shown_page & 1].get();
  if (!view) return;
  std::uint8_t* image = display.display_image.data();
  const bool full_mask = pages.mask_left == 0 && pages.mask_top == 0 && pages.mask_right == 639 &&
                         pages.mask_bottom == 399;
  std::uint8_t* target = full_mask ? image : display.composition.data();

  // Rolled copy: target byte i (i < L) is V[(i + s) mod L]; target bytes from L on keep what
  // they held. A start at or beyond L is taken modulo L.
  const std::int64_t length = WrapLength(pages.roll_mode);
  std::int64_t start = (static_cast<std::int64_t>(pages.roll_offset) * 16) % length;
  if (start < 0) start += length;
  const auto s = static_cast<std::size_t>(start);
  const auto l = static_cast<std::size_t>(length);
  std::memcpy(target, view + s, l - s);
  if (s != 0) std::memcpy(target + (l - s), view, s);
  if (full_mask) return;

  // Through the mask: colour 0 outside the rectangle, and in the rows below the composition
  // buffer (408 to 479), which are never shown.
  const std::int32_t top = std::max(pages.mask_top, 0);
  const std::int32_t bottom = std::min(pages.mask_bottom, kCompositionRows - 1);
  const std::int32_t left = std::max(pages.mask_left, 0);
  const std::int32_t right = std::min(pages.mask_right, kPageWidth - 1);
  if (top > bottom || left > right) {
    std::memset(image, 0, kPlaneBytes);
    return;
  }
  const std::size_t row_bytes = kPageWidth;
  std::memset(image, 0, static_cast<std::size_t>(top) * row_bytes);
  const std::size_t width = static_cast<std::size_t>(right - left + 1);
  for (std::int32_t y = top; y <= bottom; ++y) {
    std::uint8_t* row = image + static_cast<std::size_t>(y) * row_bytes;
    const std::uint8_t* from = target + static_cast<std::size_t>(y) * row_bytes;
    std::memset(row, 0, static_cast<std::size_t>(left));
    std::memcpy(row + left, from + left, width);
    std::memset(row + right + 1, 0, row_bytes - static_cast<std::size_t>(right) - 1);
  }
  const std::size_t below = static_cast<std::size_t>(bottom + 1) * row_bytes;
  std::memset(image + below, 0, kPlaneBytes - below);
}

}  // namespace tolp::graphics
