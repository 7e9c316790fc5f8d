// The frame painter.
#include "engine/window/frame_painter.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <algorithm>

#include "engine/window/player_texts.h"

namespace tolp::window {

// Stretches a frame into the window's viewport, black around it, and draws the overlays. Paint
// first tries to write the pixels straight into the painter's own 32-bit image; where the device
// or the transform does not allow that, it draws from the copy in stretched_. That copy is
// refilled only while stretched_valid_ is false, so a new frame needs Invalidate before Paint, or
// the old picture shows on that path. PaintOverlays draws on top and must come after Paint, which
// would cover it.
bool FramePainter::Prepare(bool fail) {
  if (!fail) stretched_ = QImage(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
  if (stretched_.isNull()) return false;
  stretched_.fill(Qt::black);
  return true;
}

void FramePainter::Paint(QPainter& painter, const QRegion& region, const Frame& frame,
                         const ViewRect& view, const QRect& window_rect, qreal ratio) {
  // Each refusal in PaintDirect comes before its first write, so the fallback starts on an
  // untouched picture.
  if (!PaintDirect(painter, region, frame, view, window_rect))
    PaintThroughImage(painter, region, frame, view, ratio);
}

bool FramePainter::PaintDirect(QPainter& painter, const QRegion& region, const Frame& frame,
                               const ViewRect& v, const QRect& window_rect) {
  // Where the painter draws into a 32-bit image (the window's backing store), the stretch
  // writes its pixels straight there: no intermediate copy of the window-sized picture.
  QPaintEngine* engine = painter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return false;
  }
  const QTransform t = painter.deviceTransform();
  // The stretch fills an upright rectangle, so rotation, shear, perspective and mirroring go to
  // the fallback.
  if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0) return false;

  // Rounds outward to whole device pixels: at a scale of 1.25, x 10 and width 101 span 12.5 to
  // 138.75, giving 12 to 139, a width of 127.
  const QRect target = t.mapRect(QRectF(v.x, v.y, v.width, v.height)).toAlignedRect();
  const QRect whole = t.mapRect(QRectF(window_rect)).toAlignedRect();
  // The writes below bypass the painter's clipping, so the region is cut by hand to the window and
  // to the image; without that they could land outside the pixel buffer.
  QRegion device_region = t.map(region) & whole & image->rect();
  const QRegion system_clip = engine->systemClip();
  // An empty system clip means that none is set, not that nothing may be drawn.
  if (!system_clip.isEmpty()) device_region &= system_clip;
  auto* base = reinterpret_cast<std::uint32_t*>(image->bits());
  const std::ptrdiff_t stride = image->bytesPerLine() / 4;
  // The bars beside the viewport are black.
  for (const QRect& r : device_region - QRegion(target)) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      // With full alpha this word is black in each of the three accepted formats.
      std::fill_n(base + std::ptrdiff_t(y) * stride + r.x(), r.width(), 0xff000000u);
    }
  }
  // With no viewport the bars were the whole picture; true keeps the fallback from running.
  if (target.isEmpty()) return true;
  std::uint32_t* origin = base + std::ptrdiff_t(target.y()) * stride + target.x();
  for (const QRect& r : device_region& target) {
    // Each piece is given relative to the full target, so that separate pieces join into one
    // picture: with the target at x 12, a piece at x 40 is passed as 28.
    stretcher_.Stretch(frame, origin, stride, target.width(), target.height(), r.x() - target.x(),
                       r.y() - target.y(), r.width(), r.height());
  }
  return true;
}

void FramePainter::PaintThroughImage(QPainter& painter, const QRegion& region, const Frame& frame,
                                     const ViewRect& v, qreal ratio) {
  const QRect view(v.x, v.y, v.width, v.height);
  for (const QRect& r : region - QRegion(view)) painter.fillRect(r, Qt::black);
  const QSize size = (QSizeF(view.size()) * ratio).toSize();
  if (size.isEmpty()) return;
  QImage& img = stretched_;
  // A new image holds undefined pixels, so the copy must be stretched again even if the frame is
  // the same.
  if (img.size() != size) {
    img = QImage(size, QImage::Format_RGB32);
    stretched_valid_ = false;
  }
  if (img.isNull()) return;
  if (!stretched_valid_) {
    // Stretches the whole picture, not just the region, because later paints of other regions
    // reuse the copy.
    stretcher_.Stretch(frame, reinterpret_cast<std::uint32_t*>(img.bits()), img.bytesPerLine() / 4,
                       size.width(), size.height(), 0, 0, size.width(), size.height());
    stretched_valid_ = true;
  }
  img.setDevicePixelRatio(ratio);
  for (const QRect& r : region& view) {
    // The source counts in image pixels, the target in logical ones: at ratio 2, a piece 30 right
    // of the viewport's edge is read from 60.
    const QRectF source(QPointF(r.topLeft() - view.topLeft()) * ratio, QSizeF(r.size()) * ratio);
    painter.drawImage(QRectF(r), img, source);
  }
}

void PaintOverlays(QPainter& painter, const ViewRect& v, bool paused, const QString& note,
                   int bottom_room) {
  const QRect view(v.x, v.y, v.width, v.height);
  painter.setRenderHint(QPainter::Antialiasing);
  if (paused) {
    // A small mark in the top right corner: two bars and the word.
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    const QString text = PlayerText("paused");
    const int text_width = painter.fontMetrics().horizontalAdvance(text);
    // In a view at x 0, 640 wide, right() is 639; a text of 50 gives a mark from 555 to 630.
    const QRect mark(view.right() - 34 - text_width, view.top() + 8, text_width + 26, 24);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.drawRoundedRect(mark, 5, 5);
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(mark.left() + 7, mark.top() + 6, 3, 12));
    painter.drawRect(QRect(mark.left() + 13, mark.top() + 6, 3, 12));
    painter.setPen(Qt::white);
    painter.drawText(QRect(mark.left() + 20, mark.top(), text_width + 4, mark.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
  }
  if (!note.isEmpty()) {
    QFont font = painter.font();
    font.setPixelSize(14);
    // The paused mark may have left the painter's font bold.
    font.setBold(false);
    painter.setFont(font);
    const int margin = 10;
    const QRect room(view.left() + margin, view.top() + margin, view.width() - 2 * margin,
                     view.height() - 2 * margin - bottom_room);
    QRect text_rect = painter.fontMetrics().boundingRect(room, Qt::TextWordWrap, note);
    // Measured from the top of the room, then moved to its bottom, so a longer note grows upward.
    text_rect.moveBottomLeft(room.bottomLeft());
    const QRect box = text_rect.adjusted(-8, -5, 8, 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 190));
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::white);
    painter.drawText(text_rect, Qt::TextWordWrap, note);
  }
}

}  // namespace tolp::window
