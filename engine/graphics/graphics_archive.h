// The graphics archive ("AK5" chunks): stored palettes and plane-coded images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/diagnostics.h"

namespace tolp::graphics {

/// Reads one graphics archive chunk (`chunk` points at its type byte "A", `length` bytes) into
/// the image table and the stored palettes, decoding on the canvas (page 0's work plane, which
/// must be allocated, and which is all 0 afterwards; draw_page becomes 0 with the first image). Returns 1 on success, 0 on failure; a failure is described through
/// `diagnostic` with file offsets counted from `chunk_offset`.
///
/// The decoder never reads past the chunk: an image whose codes run out before the end code
/// ends there (and, when its length field reaches beyond the chunk, the archive ends with it).
/// Group writes below row 479 are dropped; a rectangle reaching beyond the canvas is cut to it.
/// The four latches carry over from image to image and from chunk to chunk.
int LoadGraphicsArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                        kernel::LoadDiagnostic* diagnostic = nullptr,
                        std::uint64_t chunk_offset = 0);

/// How the decoding canvas is reset around each image. Both give the same pixels, latches and
/// positions and leave the canvas all 0. kFull fills the whole 640 x 480 canvas with 255 before
/// every image, cuts the rectangle out of it and clears it after. kTouched (what
/// LoadGraphicsArchive uses) clears the canvas once per chunk and paints each image straight
/// into its pixels, dropping the group writes outside its rectangle (they never reach the
/// pixels and the canvas is cleared after each image anyway), at a cost in proportion to the
/// image and its codes.
enum class CanvasReset { kTouched, kFull };

/// LoadGraphicsArchive with a chosen canvas reset (for comparing the two).
int LoadGraphicsArchiveWith(CanvasReset reset, GraphicsState& graphics, const std::uint8_t* chunk,
                            std::size_t length, kernel::LoadDiagnostic* diagnostic = nullptr,
                            std::uint64_t chunk_offset = 0);

/// Releases the pixels of every image entry (idempotent).
void ReleaseImages(ImageTable& table);

}  // namespace tolp::graphics
