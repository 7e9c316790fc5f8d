// The palette operations and the hand-over to the display side.
#include "engine/graphics/palette.h"

#include <cstring>
#include <mutex>

#include "engine/graphics/pages.h"

namespace tolp::graphics {
namespace {

constexpr std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
  return v < low ? low : (v > high ? high : v);
}

/// Current palette = stored palette palette_base scaled by level percent (0 to 100).
void ScaleFromBase(PaletteState& state, std::int32_t level) {
  // Scaling starts from the stored palette, not the current one, so repeated fades don't add up:
  // 50 after 20 gives half the stored colours. The index isn't checked here; both callers do that
  // first.
  const Palette& base = state.palettes[static_cast<std::size_t>(state.palette_base)];
  const auto percent = static_cast<std::uint32_t>(level);
  // The division drops the fraction: a component of 255 at 50 percent gives 12750 / 100 = 127.
  auto scale = [percent](std::int32_t component) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(component) * percent / 100u);
  };
  for (int j = 0; j < kPaletteSize; ++j) {
    state.palette[j].red = scale(base[j].red);
    state.palette[j].green = scale(base[j].green);
    state.palette[j].blue = scale(base[j].blue);
  }
  state.palette_changed = 1;
}

}  // namespace

void SetPaletteEntry(PaletteState& state, std::int32_t index, std::int32_t red, std::int32_t green,
                     std::int32_t blue) {
  // An index outside the palette is ignored, while colour levels outside 0 to 15 are clamped
  // below.
  if (index < 0 || index >= kPaletteSize) return;
  // Only the current palette changes; the next FadePalette or LoadPalette that takes effect
  // overwrites this entry from the stored one.
  PaletteEntry& entry = state.palette[static_cast<std::size_t>(index)];
  entry.red = LevelToComponent(Clamp(red, 0, 15));
  entry.green = LevelToComponent(Clamp(green, 0, 15));
  entry.blue = LevelToComponent(Clamp(blue, 0, 15));
  state.palette_changed = 1;
}

void FadePalette(PaletteState& state, std::int32_t level) {
  // palette_base is always a table index: LoadPalette refuses numbers outside it.
  if (state.palette_base < 0 || state.palette_base >= kMaxPalettes) return;
  ScaleFromBase(state, Clamp(level, 0, 100));
}

void LoadPalette(PaletteState& state, std::int32_t number, std::int32_t level) {
  if (number < 0 || number >= kMaxPalettes) return;
  // Kept so that later FadePalette calls scale this same palette.
  state.palette_base = number;
  ScaleFromBase(state, Clamp(level, 0, 100));
}

void ConvertPalette(const Palette& palette, DisplayPalette& out) {
  for (int j = 0; j < kPaletteSize; ++j) {
    // Bytes go out in the order blue, green, red, each the low 8 bits of its component.
    out[j][0] = static_cast<std::uint8_t>(palette[j].blue & 0xFF);
    out[j][1] = static_cast<std::uint8_t>(palette[j].green & 0xFF);
    out[j][2] = static_cast<std::uint8_t>(palette[j].red & 0xFF);
  }
}

bool HandOverFrame(GraphicsState& graphics) {
  const bool palette_changed = graphics.palettes.palette_changed != 0;
  const bool dirty = graphics.pages.dirty != 0;
  if (!palette_changed && !dirty) return false;
  {
    std::lock_guard lock(graphics.display.section);
    if (palette_changed) {
      // Converted, marked and cleared under the one lock: the display side takes the marked
      // palette under the same lock, so a change can never be cleared before it is converted.
      ConvertPalette(graphics.palettes.palette, graphics.display.display_palette);
      graphics.display.palette_marked = true;
      graphics.palettes.palette_changed = 0;
    }
    // Composing writes the display image that TakeShownFrame copies, so it needs the lock too.
    // With compose off, the dirty flag is still cleared and the result is still true.
    if (dirty && graphics.display.compose) ComposeShownPage(graphics.pages, graphics.display);
  }
  graphics.pages.dirty = 0;
  return true;
}

// Takes no lock itself: the caller holds display.section, as TakeShownFrame does. Clearing the
// mark hands each marked palette over once.
bool TakeMarkedPalette(Display& display, DisplayPalette& out) {
  if (!display.palette_marked) return false;
  out = display.display_palette;
  display.palette_marked = false;
  return true;
}

// The pixels are copied on every call; the result only tells whether a palette came with them. On
// false, frame.palette keeps what it held.
bool TakeShownFrame(Display& display, ShownFrame& frame) {
  std::lock_guard lock(display.section);
  std::memcpy(frame.indices.data(), display.display_image.data(), ShownFrame::kBytes);
  return TakeMarkedPalette(display, frame.palette);
}

// Marks the palette last converted, without converting again, so the next take delivers it even if
// no colour has changed.
void MarkPaletteForUpload(Display& display) {
  std::lock_guard lock(display.section);
  display.palette_marked = true;
}

}  // namespace tolp::graphics
