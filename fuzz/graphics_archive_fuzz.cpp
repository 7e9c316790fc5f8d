// Fuzz target: one graphics archive chunk, decoded on the canvas of page 0.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/pages.h"
#include "fuzz/fuzz_support.h"

namespace {

// One graphics state for the whole run, put back to the start-of-load values for every input
// (as the loader does), so that an execution costs the decoding and not the clearing of tables.
tolp::graphics::GraphicsState& Graphics() {
  static auto* graphics = [] {
    auto* g = new tolp::graphics::GraphicsState();
    if (!tolp::graphics::AllocatePlanes(g->pages)) __builtin_trap();
    return g;
  }();
  return *graphics;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  graphics::GraphicsState& g = Graphics();
  g.images.image_count = 0;
  g.palettes.palette_count = 0;
  g.decoder = graphics::DecoderState{};
  g.pages.draw_page = 0;

  kernel::LoadDiagnostic diagnostic;
  const auto chunk = fuzzing::CopyExact(data, size);
  graphics::LoadGraphicsArchive(g, chunk.get(), size, &diagnostic, 1000);

  // Whatever was decoded is consistent with its rectangle.
  const auto& table = g.images;
  if (table.image_count > static_cast<std::uint32_t>(graphics::kMaxImages)) __builtin_trap();
  if (g.palettes.palette_count > static_cast<std::uint32_t>(graphics::kMaxPalettes)) __builtin_trap();
  for (std::uint32_t i = 0; i < table.image_count; ++i) {
    const graphics::ImageEntry& e = table.images[i];
    if (!e.pixels) __builtin_trap();  // every entry counted holds its pixel block
    // An image wholly outside the canvas may be empty (width or height 0); otherwise its block
    // holds width x height pixels.
    const std::int64_t w = std::int64_t{e.right} - e.left + 1;
    const std::int64_t h = std::int64_t{e.bottom} - e.top + 1;
    if (w < 0 || h < 0 || static_cast<std::uint64_t>(w * h) != e.size) __builtin_trap();
    if (e.size != 0) {
      volatile std::uint8_t sink = e.pixels[e.size - 1];  // the block really is `size` bytes
      (void)sink;
    }
  }
  graphics::ReleaseImages(g.images);
  return 0;
}
