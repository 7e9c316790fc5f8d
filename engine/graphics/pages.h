// The two pages and their operations, and the composition of the shown page.
#pragma once

#include <cstdint>

#include "engine/graphics/graphics_state.h"

namespace tolp::graphics {

/// Allocates the four planes and clears them; false (nothing allocated) when memory runs out.
bool AllocatePlanes(Pages& pages);
/// Releases the four planes (idempotent).
void ReleasePlanes(Pages& pages);
/// The start-of-run values: pages 0, not dirty, no roll, full mask.
void ResetPages(Pages& pages);

void FillBox(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
             std::int32_t bit3, std::int32_t bit2, std::int32_t bit1, std::int32_t bit0);
void ClearPage(Pages& pages);
void MoveRect(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
              std::int32_t to_x, std::int32_t to_y);
void CopyPage0To1(Pages& pages);
void CopyPage1To0(Pages& pages);
void ShowPage(Pages& pages, std::int32_t n);
void SelectDrawPage(Pages& pages, std::int32_t n);
void SetRoll(Pages& pages, std::int32_t offset, std::int32_t mode);
void SetMaskRect(Pages& pages, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

/// The wrap length of a roll mode in bytes: 0 -> 256000, 1 -> 32768, 2 -> 261120 (any other
/// mode wraps as mode 0).
std::int32_t WrapLength(std::int32_t roll_mode);

/// Composes the shown page, with roll and mask, into the display image. The caller holds the
/// exclusive section. Target byte i (i below the wrap length L) is view[(i + roll_offset x 16)
/// mod L]; a roll start at or beyond L is taken modulo L and target bytes from L on keep what
/// they held. With any mask other than (0, 0)-(639, 399) the rolled copy goes to the
/// display's composition buffer and only the mask rectangle (rows 0 to 407 of it) reaches
/// the display image, which holds colour 0 everywhere else. Nothing is written while the
/// shown page's planes are not allocated.
void ComposeShownPage(const Pages& pages, Display& display);

}  // namespace tolp::graphics
