// Fuzz target: one graphics archive chunk, decoded on the canvas of freshly allocated pages.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  auto graphics = std::make_unique<graphics::GraphicsState>();
  if (!graphics::AllocatePlanes(graphics->pages)) return 0;
  kernel::LoadDiagnostic diagnostic;
  const auto chunk = fuzzing::CopyExact(data, size);
  graphics::LoadGraphicsArchive(*graphics, chunk.get(), size, &diagnostic, 1000);
  // Whatever was decoded must be consistent with its rectangle.
  const auto& table = graphics->images;
  if (table.image_count > static_cast<std::uint32_t>(graphics::kMaxImages)) __builtin_trap();
  for (std::uint32_t i = 0; i < table.image_count; ++i) {
    const graphics::ImageEntry& e = table.images[i];
    if (!e.pixels) continue;
    const std::int64_t w = std::int64_t{e.right} - e.left + 1;
    const std::int64_t h = std::int64_t{e.bottom} - e.top + 1;
    if (w <= 0 || h <= 0 || static_cast<std::uint64_t>(w * h) != e.size) __builtin_trap();
    volatile std::uint8_t sink = e.pixels[e.size - 1];  // the block really is `size` bytes
    (void)sink;
  }
  graphics::ReleaseImages(graphics->images);
  graphics::ReleasePlanes(graphics->pages);
  return 0;
}
