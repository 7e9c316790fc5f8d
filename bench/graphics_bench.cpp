// Benchmarks of the graphics core: composition against a plain copy, archive loading with the
// two canvas resets, and image placement by image size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/graphics/graphics_archive.h"
#include "engine/graphics/image_cache.h"
#include "engine/graphics/image_placement.h"
#include "engine/graphics/pages.h"
#include "tests/support/graphics_archive_builder.h"

namespace tolp::graphics {
namespace {

std::unique_ptr<GraphicsState> NewState() {
  auto state = std::make_unique<GraphicsState>();
  if (!AllocatePlanes(state->pages)) return nullptr;
  for (std::size_t i = 0; i < kPlaneBytes; ++i) {
    state->pages.view_plane[0][i] = static_cast<std::uint8_t>(i % 15);
  }
  return state;
}

// The reference: one plain copy of the 256,000 shown bytes.
void BM_PlainCopy256000(benchmark::State& st) {
  auto state = NewState();
  for (auto _ : st) {
    std::memcpy(state->display.display_image.data(), state->pages.view_plane[0].get(), 256000);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 256000);
}
BENCHMARK(BM_PlainCopy256000);

// Full mask: the rolled copy goes straight into the display image. Arg: roll offset.
void BM_ComposeFullMask(benchmark::State& st) {
  auto state = NewState();
  SetRoll(state->pages, static_cast<std::int32_t>(st.range(0)), 0);
  for (auto _ : st) {
    ComposeShownPage(state->pages, state->display);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 256000);
}
BENCHMARK(BM_ComposeFullMask)->Arg(0)->Arg(40);

// Through the composition buffer with a mask. Arg: 0 for (100, 50)-(539, 349), 1 for
// (0, 0)-(639, 479).
void BM_ComposeMasked(benchmark::State& st) {
  auto state = NewState();
  if (st.range(0) == 0)
    SetMaskRect(state->pages, 100, 50, 539, 349);
  else
    SetMaskRect(state->pages, 0, 0, 639, 479);
  for (auto _ : st) {
    ComposeShownPage(state->pages, state->display);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 256000);
}
BENCHMARK(BM_ComposeMasked)->Arg(0)->Arg(1);

// 4,096 images of 64 x 32 pixels in one archive, each painted column of groups by column.
const testing::ArchiveBytes& SmallImagesArchive() {
  static const testing::ArchiveBytes bytes = [] {
    testing::GraphicsArchiveBuilder archive;
    for (int i = 0; i < kMaxImages; ++i) {
      const int top = (i * 37) % 370;
      const int column = (i * 11) % 72;
      testing::PlaneCodes codes;
      codes.Skip(static_cast<unsigned>(top * kGroupsPerRow + column));
      for (int g = 0; g < 8; ++g) {
        const auto b = static_cast<std::uint8_t>(i + g);
        codes.Load(0xF, {b, static_cast<std::uint8_t>(b * 3), static_cast<std::uint8_t>(~b), 0x5A});
        codes.Run(31);
        if (g != 7) codes.Skip(32768 + 1 - 32 * kGroupsPerRow);  // back up to the next column
      }
      codes.End();
      archive.Image(static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(top),
                    static_cast<std::uint16_t>(column + 7), static_cast<std::uint16_t>(top + 31),
                    codes);
    }
    return archive.Build();
  }();
  return bytes;
}

bool SameImages(GraphicsState& a, GraphicsState& b) {
  DecodeAllImages(a.images);  // the pixels an on-demand load leaves to the first draw
  DecodeAllImages(b.images);
  if (a.images.image_count != b.images.image_count) return false;
  for (std::uint32_t n = 0; n < a.images.image_count; ++n) {
    const ImageEntry& x = a.images.images[n];
    const ImageEntry& y = b.images.images[n];
    if (x.size != y.size || std::memcmp(x.pixels.get(), y.pixels.get(), x.size) != 0) return false;
  }
  return std::memcmp(a.pages.work_plane[0].get(), b.pages.work_plane[0].get(), kPlaneBytes) == 0;
}

// Arg: 0 for the resets in proportion to what each image touches, 1 for full resets.
void BM_Load4096SmallImages(benchmark::State& st) {
  const CanvasReset reset = st.range(0) == 0 ? CanvasReset::kTouched : CanvasReset::kFull;
  const testing::ArchiveBytes& bytes = SmallImagesArchive();
  auto state = NewState();
  {
    auto other = NewState();
    const CanvasReset other_reset =
        reset == CanvasReset::kTouched ? CanvasReset::kFull : CanvasReset::kTouched;
    if (LoadGraphicsArchiveWith(reset, *state, bytes.data(), bytes.size()) != 1 ||
        LoadGraphicsArchiveWith(other_reset, *other, bytes.data(), bytes.size()) != 1 ||
        state->images.image_count != 4096u || !SameImages(*state, *other)) {
      st.SkipWithError("the two canvas resets disagree");
      return;
    }
  }
  for (auto _ : st) {
    state->images.image_count = 0;
    state->decoder = DecoderState{};
    const int ok = LoadGraphicsArchiveWith(reset, *state, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(ok);
  }
  st.counters["images"] = 4096;
}
BENCHMARK(BM_Load4096SmallImages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// DrawImage of one opaque image of range(0) x range(1) pixels.
void BM_DrawImage(benchmark::State& st) {
  auto state = NewState();
  const auto width = static_cast<std::int32_t>(st.range(0));
  const auto height = static_cast<std::int32_t>(st.range(1));
  ImageEntry& e = state->images.images[0];
  state->images.image_count = 1;
  e.left = 0;
  e.top = 0;
  e.right = width - 1;
  e.bottom = height - 1;
  e.size = static_cast<std::uint32_t>(width * height);
  e.pixels = std::make_unique<std::uint8_t[]>(e.size);
  std::memset(e.pixels.get(), 3, e.size);
  for (auto _ : st) {
    DrawImage(state->pages, state->images, 0, 1, 1);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * e.size);
}
BENCHMARK(BM_DrawImage)->Args({8, 8})->Args({64, 32})->Args({320, 240})->Args({640, 480});

}  // namespace
}  // namespace tolp::graphics
