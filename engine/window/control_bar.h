// The auto-hiding control bar drawn over the bottom of the picture.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

class QMenu;
class QSlider;
class QToolButton;

namespace tolp::window {

/// What the bar's buttons do.
struct ControlActions {
  std::function<void()> open;
  std::function<void()> rerun;
  std::function<void()> toggle_pause;
  std::function<void()> toggle_mute;
  std::function<void(int)> set_volume;
  std::function<void()> next_scaling;
  std::function<void()> screenshot;
  std::function<void()> toggle_full_screen;
  std::function<void(const QPoint& global_pos)> settings;
};

/// A row of buttons over the bottom of its parent (the engine window): open, re-run, pause,
/// mute and volume, scaling mode, screenshot, full screen and the settings menu. A child
/// widget: it never enters the frame. Shown by Poke() and hidden kHideMs after the last one.
class ControlBar final : public QWidget {
 public:
  static constexpr int kHideMs = 2000;
  static constexpr int kHeight = 36;

  ControlBar(QWidget* parent, ControlActions actions);

  /// Shows the bar and restarts its hiding time.
  void Poke();
  /// Shows the state of the player on the buttons.
  void Sync(bool paused, bool muted, int volume, int scaling_number, bool full_screen);
  /// Keeps the bar along the bottom of the parent.
  void FollowParent();

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void enterEvent(class QEnterEvent* event) override;

 private:
  QToolButton* AddButton(const QString& text, std::function<void()> action);

  ControlActions actions_;
  QTimer hide_timer_;
  QToolButton* pause_ = nullptr;
  QToolButton* mute_ = nullptr;
  QToolButton* scaling_ = nullptr;
  QToolButton* full_screen_ = nullptr;
  QToolButton* settings_ = nullptr;
  QSlider* volume_ = nullptr;
};

}  // namespace tolp::window
