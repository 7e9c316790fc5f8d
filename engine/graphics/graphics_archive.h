// The graphics archive ("AK5" chunks): stored palettes and plane-coded images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/diagnostics.h"

namespace tolp::graphics {

/// Reads one graphics archive chunk (`chunk` points at its type byte "A", `length` bytes) into
/// the image table and the stored palettes, decoding on the canvas (page 0's work plane, which
/// must be allocated). Returns 1 on success, 0 on failure; a failure is described through
/// `diagnostic` with file offsets counted from `chunk_offset`.
int LoadGraphicsArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                        kernel::LoadDiagnostic* diagnostic = nullptr,
                        std::uint64_t chunk_offset = 0);

/// Releases the pixels of every image entry (idempotent).
void ReleaseImages(ImageTable& table);

}  // namespace tolp::graphics
