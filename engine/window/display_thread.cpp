// The display thread.
#include "engine/window/display_thread.h"

#include <mutex>

#include "engine/graphics/palette.h"
#include "engine/kernel/exclusive_section.h"

namespace tolp::window {

void DisplayThread(std::stop_token stop, WorkArea* wa, FrameSink sink, std::latch* started) {
  if (!wa) {
    if (started) started->count_down();
    return;
  }
  wa->display.blit_request.store(0);
  graphics::MarkPaletteForUpload(wa->graphics.display);
  if (started) started->count_down();

  PixelTable table = MakePixelTable(graphics::DisplayPalette{});
  std::shared_ptr<Frame> shown;  // the frame last handed over (shared with the window)
  std::shared_ptr<Frame> spare;  // reused when the window no longer holds it
  while (!stop.stop_requested()) {
    if (wa->display.blit_request.exchange(0) != 0) {
      if (!spare || spare.use_count() > 1) spare = std::make_shared<Frame>();
      {
        std::lock_guard lock(kernel::ExclusiveSection());
        graphics::DisplayPalette palette;
        if (graphics::TakeMarkedPalette(wa->graphics.display, palette)) {
          table = MakePixelTable(palette);
        }
        ConvertDisplayImage(wa->graphics.display.display_image.data(), table, *spare);
      }
      std::vector<RowBand> bands = ChangedBands(shown.get(), *spare);
      if (!bands.empty()) {
        std::swap(shown, spare);
        if (sink) sink(shown, std::move(bands));
      }
    }
    wa->display.draw_event.Wait(100, stop);
    wa->display.draw_event.Reset();
  }
}

std::jthread StartDisplayThread(WorkArea& wa, FrameSink sink) {
  std::latch started(1);
  std::jthread thread(DisplayThread, &wa, std::move(sink), &started);
  started.wait();
  return thread;
}

}  // namespace tolp::window
