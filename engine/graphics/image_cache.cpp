// Decoding images on demand into a cache of at most kImageCacheBytes.
#include "engine/graphics/image_cache.h"

#include <new>

#include "engine/graphics/graphics_archive.h"

namespace tolp::graphics {
namespace {

// Drops the pixels of the cached image used longest ago. False when none is cached.
bool DropOldest(ImageTable& table, std::uint32_t keep) {
  ImageEntry* oldest = nullptr;
  for (std::uint32_t i = 0; i < table.image_count; ++i) {
    ImageEntry& e = table.images[i];
    // Passed over are `keep`, the image about to be decoded, and images not marked on demand,
    // whose pixels are never counted in cached_bytes.
    if (i == keep || !e.on_demand || !e.pixels) continue;
    if (!oldest || e.last_use < oldest->last_use) oldest = &e;
  }
  if (!oldest) return false;
  oldest->pixels.reset();
  table.cached_bytes -= oldest->size;
  return true;
}

}  // namespace

const std::uint8_t* ImagePixels(ImageTable& table, std::uint32_t n, const DecodeStop* stop) {
  if (n >= table.image_count) return nullptr;
  ImageEntry& e = table.images[n];
  // Stamped even when the pixels are already held, so DropOldest sees the order of use and not of
  // decoding.
  e.last_use = ++table.uses;
  // DecodeAllImages gives an empty image a one-byte buffer, so held pixels with size 0 still count
  // as none.
  if (e.pixels) return e.size == 0 ? nullptr : e.pixels.get();
  if (!e.on_demand || e.size == 0) return nullptr;
  // Ends when the image fits or nothing is left to drop; an image bigger than the whole bound is
  // then decoded all the same.
  while (table.cached_bytes + e.size > kImageCacheBytes && DropOldest(table, n)) {
  }
  std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[e.size]);
  // Until the decode succeeds the buffer belongs to this call alone: a failed or stopped one frees
  // it and leaves the entry and cached_bytes as they were.
  if (!pixels || !DecodeImagePixels(e, pixels.get(), stop)) return nullptr;
  e.pixels = std::move(pixels);
  table.cached_bytes += e.size;
  return e.pixels.get();
}

void DropDecodedPixels(ImageTable& table, std::uint32_t n) {
  if (n >= table.image_count) return;
  ImageEntry& e = table.images[n];
  if (!e.on_demand || !e.pixels) return;
  e.pixels.reset();
  table.cached_bytes -= e.size;
}

void DecodeAllImages(ImageTable& table) {
  for (std::uint32_t i = 0; i < table.image_count; ++i) {
    ImageEntry& e = table.images[i];
    if (!e.on_demand) continue;
    if (e.pixels) {
      // These pixels stay with the entry but leave the cache's count.
      table.cached_bytes -= e.size;
    } else {
      e.pixels.reset(new std::uint8_t[e.size == 0 ? 1 : e.size]);
      DecodeImagePixels(e, e.pixels.get());
    }
    e.DropCodes();
  }
}

}  // namespace tolp::graphics
