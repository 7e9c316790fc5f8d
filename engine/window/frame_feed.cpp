// The frame feed.
#include "engine/window/frame_feed.h"

#include <algorithm>

namespace tolp::window {

void FrameFeed::Feed(const graphics::ShownFrame& shown, std::int64_t at_us) {
  if (shown.palette != palette_) {
    palette_ = shown.palette;
    table_ = MakePixelTable(palette_);
  }
  std::shared_ptr<Frame> next = spares_ ? spares_->Take() : std::make_shared<Frame>();
  ConvertDisplayImage(shown.indices.data(), table_, *next);
  // Pixels are compared, not indices, so a palette change in an entry the picture doesn't use
  // yields no bands. The last frame then stays, with the time it was first shown.
  std::vector<RowBand> bands = ChangedBands(last_.get(), *next);
  if (bands.empty()) {
    if (spares_) spares_->GiveBack(std::move(next));
    return;
  }
  // Conversion wrote only the pixels, so the rest must be filled in before the sink receives the
  // frame.
  std::copy(shown.indices.begin(), shown.indices.end(), next->indices.begin());
  next->palette = shown.palette;
  next->at_us = at_us;
  last_ = std::move(next);
  if (sink_) sink_(last_, std::move(bands));
}

}  // namespace tolp::window
