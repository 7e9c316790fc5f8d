// Handing a frame to an engine window the way the script side does, and recording the window's
// paints of a frame.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <mutex>

#include "engine/window/engine_window.h"

namespace tolp::testing {

/// Collects the regions the window paints once it shows a frame (not the black window before
/// the first), from the moment it is made.
struct PaintRecorder : QObject {
  explicit PaintRecorder(window::EngineWindow* window) : engine(window) {
    engine->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && engine->shown_frame()) {
      region += static_cast<QPaintEvent*>(e)->region();
      ++paints;
    }
    return false;
  }
  window::EngineWindow* engine;
  QRegion region;
  int paints = 0;
};

/// Applies `change` to the display under the exclusive section, marks the palette and posts a
/// hand-over, as the script side does after drawing.
template <typename Change>
void HandOverFrame(WorkArea& wa, Change&& change) {
  {
    std::lock_guard lock(wa.graphics.display.section);
    change(wa.graphics.display);
    wa.graphics.display.palette_marked = true;
  }
  wa.display.blit_request.store(1);
  wa.display.draw_event.Post();
}

}  // namespace tolp::testing
