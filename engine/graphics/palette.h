// The current palette, the stored palettes, fading, and the palette hand-over to the display.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/graphics/graphics_state.h"

namespace tolp::graphics {

/// A 4-bit level 0-15 as a colour component: 0 stays 0, v becomes v x 16 + 15.
constexpr std::int32_t LevelToComponent(std::int32_t level) {
  return level == 0 ? 0 : level * 16 + 15;
}

/// Sets entry `index` (0 to 15; any other index changes nothing) of the current palette from
/// three levels, each clamped to 0-15 and converted; sets palette_changed.
void SetPaletteEntry(PaletteState& state, std::int32_t index, std::int32_t red, std::int32_t green,
                     std::int32_t blue);
/// Current palette = stored palette palette_base x level / 100 (level clamped to 0-100, unsigned
/// division rounding down); sets palette_changed.
void FadePalette(PaletteState& state, std::int32_t level);
/// palette_base = number, then as FadePalette. A number outside 0-255 changes nothing.
void LoadPalette(PaletteState& state, std::int32_t number, std::int32_t level);

/// The display form of a palette: blue, green, red (the lowest byte of each); the fourth byte of
/// each entry is left as it is.
void ConvertPalette(const Palette& palette, DisplayPalette& out);

/// A colour as pictures store it: red, green, blue.
using Rgb = std::array<std::uint8_t, 3>;

/// One display palette entry (blue, green, red, 0) as red, green, blue.
constexpr Rgb RgbOf(const DisplayPalette::value_type& entry) {
  return {entry[2], entry[1], entry[0]};
}

/// The whole display palette as red, green, blue: the one place the display's order is turned
/// round for pictures, the C face and the tool.
constexpr std::array<Rgb, kPaletteSize> RgbPalette(const DisplayPalette& palette) {
  std::array<Rgb, kPaletteSize> rgb{};
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = RgbOf(palette[i]);
  return rgb;
}

/// Interpreter side of the hand-over, run after every statement: converts a changed palette
/// into the display palette and composes a dirty page into the display image, inside the
/// exclusive section (taken here). Returns true when the display side must be asked to blit.
/// Clears `dirty`.
bool HandOverFrame(GraphicsState& graphics);

/// Display side of the hand-over; the caller holds the exclusive section. When a converted
/// palette is marked for upload, copies it to `out`, clears the mark and returns true.
bool TakeMarkedPalette(Display& display, DisplayPalette& out);

/// The picture the display shows: the top 640 x 400 of the display image and the palette it is
/// shown through (display form: blue, green, red).
struct ShownFrame {
  static constexpr std::size_t kBytes = static_cast<std::size_t>(kPageWidth) * kShownHeight;
  std::array<std::uint8_t, kBytes> indices{};
  DisplayPalette palette{};
};

/// Display side of the hand-over, the one place the shown picture is copied out: inside the
/// exclusive section (taken here), copies the shown rows of the display image into `frame` and,
/// when a palette is marked for upload, takes it into `frame.palette` (otherwise the frame keeps
/// the palette it had). Returns true when a palette was taken.
bool TakeShownFrame(Display& display, ShownFrame& frame);

/// Marks the current display palette for upload (the display side does this once when it
/// starts, so that the first picture gets a palette). Takes the exclusive section.
void MarkPaletteForUpload(Display& display);

}  // namespace tolp::graphics
