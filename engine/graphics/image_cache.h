// The image table's pixels on demand: images decoded when first needed, in a bounded cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/graphics_state.h"

namespace tolp::graphics {

/// The most bytes of pixels decoded from codes that one image table holds at a time (about a
/// hundred full-canvas images). Images used longest ago are dropped to make room; they are
/// decoded again when next needed.
inline constexpr std::size_t kImageCacheBytes = std::size_t{32} << 20;  // 32 MiB

/// The pixels of image n (width x height bytes), decoded from its codes when the table does not
/// hold them yet. Null when the image has no pixels (an empty rectangle, or no memory for them).
/// The pointer stays valid until the next call for another image or a release of the table.
/// A decode that `stop` ends early keeps nothing and gives null.
const std::uint8_t* ImagePixels(ImageTable& table, std::uint32_t n,
                                const DecodeStop* stop = nullptr);

/// Frees the pixels of image n when they can be decoded again from its codes (a caller that
/// goes through the images one at a time keeps only one).
void DropDecodedPixels(ImageTable& table, std::uint32_t n);

/// Decodes every image that has codes into pixels of its own, outside the cache's bound, and
/// forgets the codes: for callers that compare whole tables while the chunks are in memory.
void DecodeAllImages(ImageTable& table);

}  // namespace tolp::graphics
