// Graphics and palette statements: arguments read from the script, operations called.
#include <array>
#include <cstddef>

#include "engine/graphics/image_placement.h"
#include "engine/graphics/pages.h"
#include "engine/graphics/palette.h"
#include "engine/runtime/evaluator.h"
#include "engine/runtime/reader.h"
#include "engine/runtime/statements.h"

namespace tolp::statements {
namespace {

constexpr std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

/// A fixed list: `count` values with exactly one passed-over character between two of them.
template <std::size_t N>
std::array<std::int32_t, N> ReadFixedList(WorkArea& wa) {
  std::array<std::int32_t, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i != 0) PassOver(wa, 1);
    values[i] = EvalValue(wa);
  }
  return values;
}

graphics::Pages& PagesOf(WorkArea& wa) { return wa.graphics.pages; }

}  // namespace

// box x1,y1,x2,y2,bit3,bit2,bit1,bit0
void FillBox(WorkArea& wa) {
  const auto v = ReadFixedList<8>(wa);
  graphics::FillBox(PagesOf(wa), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// cl and one passed-over character
void ClearPage(WorkArea& wa) { graphics::ClearPage(PagesOf(wa)); }

// gcls: both pages, draw_page written directly and restored
void ClearBothPages(WorkArea& wa) {
  graphics::Pages& pages = PagesOf(wa);
  const std::int32_t remembered = pages.draw_page;
  pages.draw_page = 0;
  graphics::ClearPage(pages);
  pages.draw_page = 1;
  graphics::ClearPage(pages);
  pages.draw_page = remembered;
  pages.dirty = 1;  // one of the two pages is always the shown one
}

// gon, gof?
void DisplayRefresh(WorkArea& wa) { PagesOf(wa).dirty = 1; }

// mask x1,y1,x2,y2
void MaskRect(WorkArea& wa) {
  const auto v = ReadFixedList<4>(wa);
  graphics::SetMaskRect(PagesOf(wa), v[0], v[1], v[2], v[3]);
}

// move x1,y1,x2,y2,toX,toY
void MoveRect(WorkArea& wa) {
  const auto v = ReadFixedList<6>(wa);
  graphics::MoveRect(PagesOf(wa), v[0], v[1], v[2], v[3], v[4], v[5]);
}

// o2 and one passed-over character
void CopyPage0To1(WorkArea& wa) { graphics::CopyPage0To1(PagesOf(wa)); }

// u2o
void CopyPage1To0(WorkArea& wa) { graphics::CopyPage1To0(PagesOf(wa)); }

// pd page
void ShowPage(WorkArea& wa) { graphics::ShowPage(PagesOf(wa), Clamp(EvalValue(wa), 0, 255)); }

// pw page (the byte behind "pw" not "t")
void SelectDrawPage(WorkArea& wa) {
  graphics::SelectDrawPage(PagesOf(wa), Clamp(EvalValue(wa), 0, 255));
}

// pa?_index,red,green,blue
void SetPaletteEntry(WorkArea& wa) {
  const auto v = ReadFixedList<4>(wa);
  graphics::SetPaletteEntry(wa.graphics.palettes, v[0], v[1], v[2], v[3]);
}

// pa? number [,level]
void LoadPalette(WorkArea& wa) {
  const std::int32_t number = EvalValue(wa);
  std::int32_t level = 100;
  if (TakeIf(wa, ',')) level = Clamp(EvalValue(wa), 0, 100);
  graphics::LoadPalette(wa.graphics.palettes, number, level);
}

// tone level
void FadePalette(WorkArea& wa) {
  graphics::FadePalette(wa.graphics.palettes, Clamp(EvalValue(wa), 0, 100));
}

// roll offset [,mode]: the offset's low 14 bits; a mode outside 0-2 ends the statement early.
void Roll(WorkArea& wa) {
  std::int32_t offset = EvalValue(wa);
  if (offset < 0) offset = 0;
  offset &= 16383;
  std::int32_t mode = 0;
  if (TakeIf(wa, ',')) {
    mode = EvalValue(wa);
    if (mode < 0 || mode > 2) return;
  }
  graphics::SetRoll(PagesOf(wa), offset, mode);
}

// d index [,x [,y]]
void DrawImage(WorkArea& wa) {
  const std::int32_t index = EvalValue(wa);
  std::int32_t x = 0;
  std::int32_t y = 0;
  if (TakeIf(wa, ',')) {
    x = EvalValue(wa);
    if (TakeIf(wa, ',')) y = EvalValue(wa);
  }
  // The first draw of an image decodes it; codes that run on for long are a scan, which a stop
  // request ends (the image is then not drawn).
  const graphics::DecodeStop stop{[](void* context) {
                                    WorkArea& w = *static_cast<WorkArea*>(context);
                                    ++w.interp.stop_checks;
                                    return StopRequested(w);
                                  },
                                  &wa};
  graphics::DrawImage(PagesOf(wa), wa.graphics.images, index, x, y, &stop);
}

}  // namespace tolp::statements
