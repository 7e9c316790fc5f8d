// Pages, drawing primitives and composition.
#include "engine/graphics/pages.h"

#include <new>

namespace tolp::graphics {

bool AllocatePlanes(Pages& pages) {
  for (int page = 0; page < 2; ++page) {
    pages.work_plane[page].reset(new (std::nothrow) std::uint8_t[kPlaneBytes]());
    pages.view_plane[page].reset(new (std::nothrow) std::uint8_t[kPlaneBytes]());
    if (!pages.work_plane[page] || !pages.view_plane[page]) {
      ReleasePlanes(pages);
      return false;
    }
  }
  return true;
}

void ReleasePlanes(Pages& pages) {
  for (int page = 0; page < 2; ++page) {
    pages.work_plane[page].reset();
    pages.view_plane[page].reset();
  }
}

void ResetPages(Pages& pages) {
  pages.draw_page = 0;
  pages.shown_page = 0;
  pages.dirty = 0;
  pages.roll_offset = 0;
  pages.roll_mode = 0;
  pages.mask_left = 0;
  pages.mask_top = 0;
  pages.mask_right = 639;
  pages.mask_bottom = 399;
}
void FillBox(Pages&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
             std::int32_t, std::int32_t, std::int32_t) {}
void ClearPage(Pages&) {}
void MoveRect(Pages&, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t) {}
void CopyPage0To1(Pages&) {}
void CopyPage1To0(Pages&) {}
void ShowPage(Pages&, std::int32_t) {}
void SelectDrawPage(Pages&, std::int32_t) {}
void SetRoll(Pages&, std::int32_t, std::int32_t) {}
void SetMaskRect(Pages&, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void ComposeShownPage(const Pages&, Display&) {}

}  // namespace tolp::graphics
