// Placing stored images on the drawing page, with wrap-around and transparent groups.
#pragma once

#include <cstdint>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/graphics_state.h"

namespace tolp::graphics {

/// Draws image `index` offset by x columns of 8 pixels and y rows on the drawing page (its
/// pixels decoded on demand through the table's cache).
void DrawImage(Pages& pages, ImageTable& table, std::int32_t index, std::int32_t x, std::int32_t y,
               const DecodeStop* stop = nullptr);

}  // namespace tolp::graphics
