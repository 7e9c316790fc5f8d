// The frame feed: each frame the driver shows, converted through its palette for the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/window/frame.h"

namespace tolp::window {

/// Receives each new frame with the bands of rows that changed since the previous one. Called
/// on the driver's thread; the window's sink forwards the frame to the GUI thread.
using FrameSink = std::function<void(std::shared_ptr<const Frame>, std::vector<RowBand>)>;

/// Frames the window no longer shows, handed back under a lock for the feed to fill again
/// (instead of a new frame for every picture).
class SpareFrames {
 public:
  /// The window hands back a frame it has replaced; the feed holds no reference to it.
  void GiveBack(std::shared_ptr<const Frame> frame) {
    if (!frame) return;
    std::lock_guard lock(mutex_);
    if (spares_.size() < kKept) spares_.push_back(std::const_pointer_cast<Frame>(std::move(frame)));
  }
  /// A frame to fill: one handed back, or a new one.
  std::shared_ptr<Frame> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!spares_.empty()) {
        std::shared_ptr<Frame> frame = std::move(spares_.back());
        spares_.pop_back();
        return frame;
      }
    }
    return std::make_shared<Frame>();
  }

 private:
  static constexpr std::size_t kKept = 2;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Frame>> spares_;
};

/// Converts the frames a real-time driver shows (palette indices and the palette) into frames
/// of 32-bit pixels from `spares` (or new ones), and hands each to the sink with the bands of
/// rows that changed; a frame that changes no row is not handed over. Used on one thread.
class FrameFeed {
 public:
  FrameFeed(FrameSink sink, SpareFrames* spares) : sink_(std::move(sink)), spares_(spares) {}

  /// `shown` is the frame shown from script time `at_us` on.
  void Feed(const graphics::ShownFrame& shown, std::int64_t at_us);
  /// Forgets the last frame: the next one is handed over whole.
  void Reset() { last_.reset(); }

 private:
  FrameSink sink_;
  SpareFrames* spares_;
  graphics::DisplayPalette palette_{};
  PixelTable table_ = MakePixelTable(palette_);
  std::shared_ptr<Frame> last_;  // the frame last handed over (shared with the window)
};

}  // namespace tolp::window
