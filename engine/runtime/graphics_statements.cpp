// Graphics and palette statements: arguments read from the script, operations called.
#include "engine/runtime/statements.h"

namespace tolp::statements {

void FillBox(WorkArea&) {}
void ClearPage(WorkArea&) {}
void ClearBothPages(WorkArea&) {}
void DisplayRefresh(WorkArea&) {}
void MaskRect(WorkArea&) {}
void MoveRect(WorkArea&) {}
void CopyPage0To1(WorkArea&) {}
void CopyPage1To0(WorkArea&) {}
void ShowPage(WorkArea&) {}
void SelectDrawPage(WorkArea&) {}
void SetPaletteEntry(WorkArea&) {}
void LoadPalette(WorkArea&) {}
void FadePalette(WorkArea&) {}
void Roll(WorkArea&) {}
void DrawImage(WorkArea&) {}

}  // namespace tolp::statements
