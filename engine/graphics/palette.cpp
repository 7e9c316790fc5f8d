// The palette operations and the hand-over to the display side.
#include "engine/graphics/palette.h"

namespace tolp::graphics {

void SetPaletteEntry(PaletteState&, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void FadePalette(PaletteState&, std::int32_t) {}
void LoadPalette(PaletteState&, std::int32_t, std::int32_t) {}
bool HandOverFrame(GraphicsState&) { return false; }
bool TakeMarkedPalette(Display&, DisplayPalette&) { return false; }
void MarkPaletteForUpload(Display&) {}

}  // namespace tolp::graphics
