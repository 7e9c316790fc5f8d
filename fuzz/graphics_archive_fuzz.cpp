// Fuzz target: one graphics archive chunk, decoded on the canvas of page 0. The chunk is decoded
// twice, with the decoder's two canvas resets, which must agree on everything they produce.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/pages.h"
#include "fuzz/fuzz_support.h"

namespace {

using tolp::graphics::GraphicsState;

// Graphics states for the whole run, put back to the start-of-load values for every input (as
// the loader does), so that an execution costs the decoding and not the clearing of tables.
GraphicsState& State(int which) {
  static GraphicsState* states[2] = {nullptr, nullptr};
  if (!states[which]) {
    states[which] = new GraphicsState();
    if (!tolp::graphics::AllocatePlanes(states[which]->pages)) __builtin_trap();
  }
  return *states[which];
}

void StartOfLoad(GraphicsState& g) {
  g.images.image_count = 0;
  g.palettes.palette_count = 0;
  g.decoder = tolp::graphics::DecoderState{};
  g.pages.draw_page = 0;
}

// Whatever was decoded is consistent with its rectangle.
void CheckTable(const GraphicsState& g) {
  using namespace tolp::graphics;
  const auto& table = g.images;
  if (table.image_count > static_cast<std::uint32_t>(kMaxImages)) __builtin_trap();
  if (g.palettes.palette_count > static_cast<std::uint32_t>(kMaxPalettes)) __builtin_trap();
  for (std::uint32_t i = 0; i < table.image_count; ++i) {
    const ImageEntry& e = table.images[i];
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
}

bool CanvasIsClear(const GraphicsState& g) {
  static const auto* zero = new std::uint8_t[tolp::graphics::kPlaneBytes]();
  return std::memcmp(g.pages.work_plane[0].get(), zero, tolp::graphics::kPlaneBytes) == 0;
}

bool Same(const GraphicsState& a, const GraphicsState& b) {
  if (a.images.image_count != b.images.image_count) return false;
  if (a.palettes.palette_count != b.palettes.palette_count) return false;
  for (std::uint32_t i = 0; i < a.palettes.palette_count; ++i) {
    for (int j = 0; j < tolp::graphics::kPaletteSize; ++j) {
      const auto& x = a.palettes.palettes[i][j];
      const auto& y = b.palettes.palettes[i][j];
      if (x.red != y.red || x.green != y.green || x.blue != y.blue) return false;
    }
  }
  for (std::uint32_t i = 0; i < a.images.image_count; ++i) {
    const auto& x = a.images.images[i];
    const auto& y = b.images.images[i];
    if (x.kind != y.kind || x.size != y.size || x.left != y.left || x.top != y.top ||
        x.right != y.right || x.bottom != y.bottom) {
      return false;
    }
    if (x.size != 0 && std::memcmp(x.pixels.get(), y.pixels.get(), x.size) != 0) return false;
  }
  return a.decoder.plane_latch == b.decoder.plane_latch &&
         a.decoder.decode_pos == b.decoder.decode_pos &&
         a.decoder.decode_interlace == b.decoder.decode_interlace &&
         a.pages.draw_page == b.pages.draw_page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolp;
  GraphicsState& touched = State(0);
  GraphicsState& full = State(1);
  StartOfLoad(touched);
  StartOfLoad(full);

  const auto chunk = fuzzing::CopyExact(data, size);
  const int a = graphics::LoadGraphicsArchive(touched, chunk.get(), size, nullptr, 1000);
  graphics::DecodeAllImages(touched.images);  // the pixels the first draws would decode
  const int b = graphics::LoadGraphicsArchiveWith(graphics::CanvasReset::kFull, full, chunk.get(),
                                                  size, nullptr, 1000);
  CheckTable(touched);
  CheckTable(full);
  if (a != b || !Same(touched, full)) __builtin_trap();  // the two canvas resets disagree
  if (!CanvasIsClear(touched) || !CanvasIsClear(full)) __builtin_trap();  // canvas left dirty
  graphics::ReleaseImages(touched.images);
  graphics::ReleaseImages(full.images);
  return 0;
}
