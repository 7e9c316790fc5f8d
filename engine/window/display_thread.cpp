// The display thread.
#include "engine/window/display_thread.h"

#include <algorithm>
#include <mutex>
#include <stop_token>

namespace tolp::window {

void DisplayThread(std::stop_token stop, Playback* playback, FrameSink sink, SpareFrames* spares,
                   std::latch* started) {
  // The latch is counted down on this way out too, or a caller waiting on it would block for ever.
  if (!playback) {
    if (started) started->count_down();
    return;
  }
  playback->StartDisplay();
  if (started) started->count_down();
  // A stop ends the wait at once.
  std::stop_callback wake(stop, [playback] { playback->WakeDisplay(); });

  graphics::ShownFrame shown_frame;
  PixelTable table = MakePixelTable(shown_frame.palette);
  std::shared_ptr<Frame> shown;  // the frame last handed over (shared with the window)
  while (!stop.stop_requested()) {
    if (const auto change = playback->TakeHandedOverFrame(shown_frame)) {
      // The table is rebuilt only when the palette changed; otherwise the one made earlier serves
      // the next picture as well.
      if (change->palette) table = MakePixelTable(shown_frame.palette);
      std::shared_ptr<Frame> next = spares ? spares->Take() : std::make_shared<Frame>();
      ConvertDisplayImage(shown_frame.indices.data(), table, *next);
      std::vector<RowBand> bands = ChangedBands(shown.get(), *next);
      // `shown` is what the next picture is compared with, so it moves on only when rows differ.
      // An unchanged picture leaves it in place, and its frame goes straight back to the spares.
      if (!bands.empty()) {
        std::copy(shown_frame.indices.begin(), shown_frame.indices.end(), next->indices.begin());
        next->palette = shown_frame.palette;
        shown = std::move(next);
        if (sink) sink(shown, std::move(bands));
      } else if (spares) {
        spares->GiveBack(std::move(next));
      }
    }
    playback->WaitForDisplay(100);
  }
}

std::jthread StartDisplayThread(Playback& playback, FrameSink sink, SpareFrames* spares) {
  std::latch started(1);
  std::jthread thread(DisplayThread, &playback, std::move(sink), spares, &started);
  // The thread holds the address of this local latch, so the function must not return before the
  // count-down.
  started.wait();
  return thread;
}

}  // namespace tolp::window
