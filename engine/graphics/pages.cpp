// Pages, drawing primitives and composition.
#include "engine/graphics/pages.h"

namespace tolp::graphics {

bool AllocatePlanes(Pages&) { return false; }
void ReleasePlanes(Pages&) {}
void ResetPages(Pages&) {}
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
