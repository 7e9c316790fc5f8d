// The display thread: takes the handed-over palette and picture and passes frames to the window.
#pragma once

#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/runtime/playback.h"
#include "engine/window/frame.h"

namespace tolp::window {

/// Receives each new frame with the bands of rows that changed since the previous one. Called
/// on the display thread; the window's sink forwards the frame to the GUI thread.
using FrameSink = std::function<void(std::shared_ptr<const Frame>, std::vector<RowBand>)>;

/// Frames the window no longer shows, handed back under a lock for the display thread to fill
/// again (instead of a new frame for every picture).
class SpareFrames {
 public:
  /// The window hands back a frame it has replaced; the display thread holds no reference to it.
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

/// The display thread's body. Starts the playback's display side (Playback::StartDisplay); then,
/// until stopped: when a picture was handed over, takes the shown frame
/// (Playback::TakeHandedOverFrame), converts it through its palette into a frame from `spares`
/// (or a new one) and hands that to `sink` when any row changed; then waits for the next
/// hand-over for at most 100 ms (a stop ends the wait).
/// `started`, when given, is counted down once the starting state is in place.
void DisplayThread(std::stop_token stop, Playback* playback, FrameSink sink, SpareFrames* spares,
                   std::latch* started = nullptr);

/// Starts DisplayThread and returns once it has taken its starting state, so that a blit
/// requested right after (a presentation loaded at once) is not cleared by the thread's start.
/// Throws std::system_error when the thread cannot be created.
std::jthread StartDisplayThread(Playback& playback, FrameSink sink, SpareFrames* spares = nullptr);

}  // namespace tolp::window
