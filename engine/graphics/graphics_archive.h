// The graphics archive ("AK5" chunks): stored palettes and plane-coded images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/diagnostics.h"

namespace tolp::graphics {

/// Reads one graphics archive chunk (`chunk` points at its type byte "A", `length` bytes) into
/// the image table and the stored palettes, decoding on the canvas (page 0's work plane, which
/// is all 0 afterwards; draw_page becomes 0 with the first image). Only the images' codes are
/// followed here, so the canvas may be missing (a load that only describes the file has no
/// pages); LoadGraphicsArchiveWith(kFull) paints on it and fails without it.
/// Returns 1 on success, 0 on failure; a failure is described through `diagnostic` with file
/// offsets counted from `chunk_offset`.
///
/// The decoder never reads past the chunk: an image whose codes run out before the end code
/// ends there (and, when its length field reaches beyond the chunk, the archive ends with it).
/// Group writes below row 479 are dropped; a rectangle reaching beyond the canvas is cut to it.
/// The four latches carry over from image to image and from chunk to chunk.
int LoadGraphicsArchive(GraphicsState& graphics, const std::uint8_t* chunk, std::size_t length,
                        kernel::LoadDiagnostic* diagnostic = nullptr,
                        std::uint64_t chunk_offset = 0);

/// How images are decoded. Both give the same pixels, latches and positions and leave the
/// canvas all 0. kFull decodes every image at load: it fills the whole 640 x 480 canvas with 255
/// before every image, cuts the rectangle out of it into the image's `pixels` and clears it
/// after. kTouched (what LoadGraphicsArchive uses) only follows each image's codes at load, for
/// the latches, and keeps where they are: the pixels are painted straight into a block of the
/// image's size when the image is first needed (DecodeImagePixels, through the table's cache),
/// at a cost in proportion to the image and its codes. A file of many large images then costs
/// no more memory than the cache holds.
enum class CanvasReset { kTouched, kFull };

/// LoadGraphicsArchive with a chosen canvas reset (for comparing the two).
int LoadGraphicsArchiveWith(CanvasReset reset, GraphicsState& graphics, const std::uint8_t* chunk,
                            std::size_t length, kernel::LoadDiagnostic* diagnostic = nullptr,
                            std::uint64_t chunk_offset = 0);

/// What a long decode asks once every kDecodeStopCheckBytes of codes: whether to give up (the
/// run that draws was asked to stop).
struct DecodeStop {
  bool (*requested)(void* context);
  void* context;
};
inline constexpr std::size_t kDecodeStopCheckBytes = 64 * 1024;

/// Paints the pixels of `entry` from its codes into `out` (`size` bytes), as the load would have
/// cut them from the canvas. False when its rectangle does not match `size`, or when `stop` said
/// to give up (the pixels are then unfinished). The codes must still be in memory: they are read
/// where the load found them.
bool DecodeImagePixels(const ImageEntry& entry, std::uint8_t* out,
                       const DecodeStop* stop = nullptr);

/// Releases the pixels of every image entry and forgets their codes (idempotent).
void ReleaseImages(ImageTable& table);

}  // namespace tolp::graphics
