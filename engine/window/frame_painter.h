// The frame painter: a window's frame stretched into its viewport, and the marks drawn over it.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>

#include "engine/window/frame.h"
#include "engine/window/viewport.h"

class QPainter;
class QRect;
class QRegion;

namespace tolp::window {

/// The video output of one window: the stretch of the frame onto the window's viewport (black
/// around it) and, where the paint device is not a plain 32-bit image, a stretched copy to draw
/// from.
class FramePainter {
 public:
  /// Prepares the copy's buffer at the frame's size; false when it cannot be had (or `fail`).
  bool Prepare(bool fail);
  /// The copy is stale (a new frame, another size or scaling).
  void Invalidate() { stretched_valid_ = false; }
  /// Paints the part `region` of a window of `window_rect`: `frame` into the viewport `view`
  /// (logical pixels), black around it; `ratio` is the device pixel ratio.
  void Paint(QPainter& painter, const QRegion& region, const Frame& frame, const ViewRect& view,
             const QRect& window_rect, qreal ratio);

  /// The work area's display image, taken at the window's creation.
  const std::uint8_t* display_image = nullptr;

 private:
  bool PaintDirect(QPainter& painter, const QRegion& region, const Frame& frame, const ViewRect& v,
                   const QRect& window_rect);
  void PaintThroughImage(QPainter& painter, const QRegion& region, const Frame& frame,
                         const ViewRect& v, qreal ratio);

  FrameStretcher stretcher_;
  QImage stretched_;  // fallback copy at the window's device size
  bool stretched_valid_ = false;
};

/// Draws the paused mark (top right of the viewport) and the note (at its bottom, above
/// `bottom_room` pixels) over the picture; neither is part of the frame.
void PaintOverlays(QPainter& painter, const ViewRect& view, bool paused, const QString& note,
                   int bottom_room);

}  // namespace tolp::window
