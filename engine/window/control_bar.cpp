// The control bar: its buttons, its place and its hiding.
#include "engine/window/control_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include "engine/window/player_settings.h"
#include "engine/window/player_texts.h"

namespace tolp::window {

// Lays a translucent row of buttons over the bottom edge of the parent and turns clicks and slider
// moves into the callbacks held in actions_. Poke() shows the bar and starts a single-shot timer
// that hides it again; clicks, slider moves and the pointer entering restart that time. State
// flows the other way through Sync(), which sets labels and slider without calling back. The
// callbacks are called unchecked, so each has to be set.
ControlBar::ControlBar(QWidget* parent, ControlActions actions)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("tolp_control_bar"));
  setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(4);
  AddButton(PlayerText("Open"), [this] { actions_.open(); });
  AddButton(PlayerText("Re-run"), [this] { actions_.rerun(); });
  pause_ = AddButton(PlayerText("Pause"), [this] { actions_.toggle_pause(); });
  mute_ = AddButton(PlayerText("Mute"), [this] { actions_.toggle_mute(); });
  volume_ = new QSlider(Qt::Horizontal, this);
  volume_->setObjectName(QStringLiteral("volume"));
  volume_->setRange(0, kVolumeMax);
  volume_->setFocusPolicy(Qt::NoFocus);
  volume_->setFixedWidth(90);
  volume_->setToolTip(PlayerText("Volume"));
  // valueChanged also fires when code sets the value, not just on a drag; Sync() blocks it for
  // that reason.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    Poke();
    actions_.set_volume(v);
  });
  layout->addWidget(volume_);
  scaling_ = AddButton(PlayerText("Scaling"), [this] { actions_.next_scaling(); });
  AddButton(PlayerText("Screenshot"), [this] { actions_.screenshot(); });
  layout->addStretch(1);
  full_screen_ = AddButton(PlayerText("Full screen"), [this] { actions_.toggle_full_screen(); });
  settings_ = AddButton(PlayerText("Settings"),
                        [this] { actions_.settings(settings_->mapToGlobal(QPoint(0, 0))); });
  hide_timer_.setSingleShot(true);
  hide_timer_.setTimerType(Qt::PreciseTimer);
  connect(&hide_timer_, &QTimer::timeout, this, [this] {
    // Not while the pointer rests on the bar.
    if (underMouse()) {
      // The timer is single-shot: without this restart the bar would stay up after the pointer
      // left.
      hide_timer_.start(kHideMs);
      return;
    }
    hide();
  });
  hide();
}

QToolButton* ControlBar::AddButton(const QString& text, std::function<void()> action) {
  auto* button = new QToolButton(this);
  button->setText(text);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  QPalette p = button->palette();
  p.setColor(QPalette::ButtonText, Qt::white);
  button->setPalette(p);
  connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
    Poke();
    action();
  });
  // Needs the layout made at the top of the constructor; buttons stand in the order of the calls.
  layout()->addWidget(button);
  return button;
}

void ControlBar::Poke() {
  // The window moves the bar on a resize only while it is visible, so its place may be out of date
  // here.
  FollowParent();
  if (!isVisible()) {
    show();
    raise();
  }
  hide_timer_.start(kHideMs);
}

void ControlBar::FollowParent() {
  if (QWidget* p = parentWidget()) setGeometry(0, p->height() - kHeight, p->width(), kHeight);
}

void ControlBar::Sync(bool paused, bool muted, int volume, int scaling_number, bool full_screen) {
  pause_->setText(paused ? PlayerText("Resume") : PlayerText("Pause"));
  mute_->setText(muted ? PlayerText("Unmute") : PlayerText("Mute"));
  scaling_->setText(PlayerText("Scaling") + QStringLiteral(" %1").arg(scaling_number));
  full_screen_->setText(full_screen ? PlayerText("Window") : PlayerText("Full screen"));
  // Unblocked, setValue() would call Poke() and set_volume, and the window answers that with
  // another Sync().
  const QSignalBlocker block(volume_);
  volume_->setValue(volume);
}

void ControlBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, 170));
}

void ControlBar::enterEvent(QEnterEvent*) { hide_timer_.start(kHideMs); }

}  // namespace tolp::window
