// The display thread.
#include "engine/window/display_thread.h"

#include <algorithm>
#include <mutex>
#include <stop_token>

#include "engine/graphics/palette.h"

namespace tolp::window {

void DisplayThread(std::stop_token stop, WorkArea* wa, FrameSink sink, SpareFrames* spares,
                   std::latch* started) {
  if (!wa) {
    if (started) started->count_down();
    return;
  }
  wa->display.blit_request.store(0);
  graphics::MarkPaletteForUpload(wa->graphics.display);
  if (started) started->count_down();
  // A stop wakes the wait on draw_event at once.
  std::stop_callback wake(stop, [wa] { wa->display.draw_event.Post(); });

  graphics::ShownFrame shown_frame;
  PixelTable table = MakePixelTable(shown_frame.palette);
  std::shared_ptr<Frame> shown;  // the frame last handed over (shared with the window)
  while (!stop.stop_requested()) {
    if (wa->display.blit_request.exchange(0) != 0) {
      if (graphics::TakeShownFrame(wa->graphics.display, shown_frame)) {
        table = MakePixelTable(shown_frame.palette);
      }
      std::shared_ptr<Frame> next = spares ? spares->Take() : std::make_shared<Frame>();
      ConvertDisplayImage(shown_frame.indices.data(), table, *next);
      std::vector<RowBand> bands = ChangedBands(shown.get(), *next);
      if (!bands.empty()) {
        std::copy(shown_frame.indices.begin(), shown_frame.indices.end(), next->indices.begin());
        next->palette = shown_frame.palette;
        shown = std::move(next);
        if (sink) sink(shown, std::move(bands));
      } else if (spares) {
        spares->GiveBack(std::move(next));
      }
    }
    wa->display.draw_event.Wait(100);
    wa->display.draw_event.Reset();
  }
}

std::jthread StartDisplayThread(WorkArea& wa, FrameSink sink, SpareFrames* spares) {
  std::latch started(1);
  std::jthread thread(DisplayThread, &wa, std::move(sink), spares, &started);
  started.wait();
  return thread;
}

}  // namespace tolp::window
