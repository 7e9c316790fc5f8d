// The one full-screen state of the player's frame, shared by F11, Esc and Alt+Home.
#pragma once

#include <QWidget>

namespace tolp::window {

/// True while the top-level window of `widget` is shown full screen.
inline bool IsFullScreen(const QWidget* widget) {
  const QWidget* top = widget ? widget->window() : nullptr;
  return top && (top->windowState() & Qt::WindowFullScreen);
}

/// Shows the top-level window of `widget` full screen or normal (nothing when already so).
inline void SetFullScreen(QWidget* widget, bool on) {
  QWidget* top = widget ? widget->window() : nullptr;
  if (!top || IsFullScreen(top) == on) return;
  if (on) {
    top->showFullScreen();
  } else {
    top->showNormal();
  }
}

}  // namespace tolp::window
