// The one full-screen state of the player's frame, shared by F11, Esc and Alt+Home.
#pragma once

#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace tolp::window {

inline constexpr char kFullScreenProperty[] = "tolp_full_screen";
inline constexpr char kNormalGeometryProperty[] = "tolp_normal_geometry";
inline constexpr char kFullScreenByHandProperty[] = "tolp_full_screen_by_hand";
/// How long a window manager is given to carry out a change before the window is sized by hand.
inline constexpr int kWindowManagerGraceMs = 250;

/// True while the top-level window of `widget` is shown full screen.
inline bool IsFullScreen(const QWidget* widget) {
  const QWidget* top = widget ? widget->window() : nullptr;
  return top && top->property(kFullScreenProperty).toBool();
}

/// Shows the top-level window of `widget` full screen or normal (nothing when already so).
/// Without a window manager that does it (a kiosk, a bare X server), the window is given the
/// screen's geometry by hand, and its own back afterwards.
inline void SetFullScreen(QWidget* widget, bool on) {
  QWidget* top = widget ? widget->window() : nullptr;
  if (!top || IsFullScreen(top) == on) return;
  top->setProperty(kFullScreenProperty, on);
  if (on) {
    top->setProperty(kNormalGeometryProperty, top->geometry());
    top->setProperty(kFullScreenByHandProperty, false);
    top->showFullScreen();
    QTimer::singleShot(kWindowManagerGraceMs, top, [top] {
      QScreen* screen = top->screen();
      if (!IsFullScreen(top) || !screen || top->geometry() == screen->geometry()) return;
      top->setProperty(kFullScreenByHandProperty, true);
      top->setGeometry(screen->geometry());
    });
  } else {
    const bool by_hand = top->property(kFullScreenByHandProperty).toBool();
    top->showNormal();
    if (by_hand) top->setGeometry(top->property(kNormalGeometryProperty).toRect());
  }
}

}  // namespace tolp::window
