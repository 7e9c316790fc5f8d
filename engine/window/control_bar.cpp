// The control bar: its buttons, the seek bar and its accessible value, its place and hiding.
#include "engine/window/control_bar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <algorithm>
#include <limits>
#include <mutex>

#include "engine/window/player_settings.h"
#include "engine/window/player_texts.h"

namespace tolp::window {
namespace {

/// The seek slider's range is in milliseconds, which an int holds for 24 days.
int ToMs(std::int64_t t_us) {
  // 1234567 us gives 1234 ms. Negative times become 0, and times too long for an int stop at its
  // maximum instead of wrapping.
  return int(std::clamp<std::int64_t>(t_us / 1000, 0, std::numeric_limits<int>::max()));
}

/// What a screen reader is told of the seek bar: a slider whose value is words, not a number.
class SeekSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SeekSliderAccessible(SeekSlider* slider)
      : QAccessibleWidget(slider, QAccessible::Slider) {}

  QString text(QAccessible::Text t) const override {
    // The words come from the last SetValueText; other texts, such as the name, are left to the
    // base class.
    if (t == QAccessible::Value) return Slider()->value_text();
    return QAccessibleWidget::text(t);
  }
  // QAccessibleWidget does not know of the value interface added here, so without this override Qt
  // would not find it. The cast comes before the conversion to void* because the second base class
  // lies at a different address from the object's start.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QVariant currentValue() const override { return Slider()->value(); }
  // Lets an assistive tool seek. setValue on a slider that is not being dragged emits no
  // sliderMoved, so on_seek is called by hand; a value outside the range is clamped first.
  void setCurrentValue(const QVariant& value) override {
    SeekSlider* s = Slider();
    const int ms = std::clamp(value.toInt(), s->minimum(), s->maximum());
    s->setValue(ms);
    if (s->on_seek) s->on_seek(ms);
  }
  QVariant maximumValue() const override { return Slider()->maximum(); }
  QVariant minimumValue() const override { return Slider()->minimum(); }
  QVariant minimumStepSize() const override { return Slider()->singleStep(); }

 private:
  SeekSlider* Slider() const { return static_cast<SeekSlider*>(widget()); }
};

QAccessibleInterface* SeekSliderFactory(const QString& class_name, QObject* object) {
  // SeekSlider has no meta-object of its own: it is asked for as a QSlider.
  if (class_name != QLatin1String("QSlider") || !object || !object->isWidgetType()) return nullptr;
  // Plain QSliders, such as the volume slider, come through here too. Null for them lets Qt go on
  // to its own interface.
  if (auto* slider = dynamic_cast<SeekSlider*>(object)) return new SeekSliderAccessible(slider);
  return nullptr;
}

QString Minutes(std::int64_t n) {
  return n == 1 ? PlayerText("1 minute") : PlayerText("%1 minutes").arg(n);
}
QString Seconds(std::int64_t n) {
  return n == 1 ? PlayerText("1 second") : PlayerText("%1 seconds").arg(n);
}

}  // namespace

QString ClockText(std::int64_t t_us) {
  // Tenths are cut, not rounded: 75350000 us is 753 tenths, shown as 1:15.3. Minutes are not split
  // into hours, so one hour reads 60:00.0.
  const std::int64_t tenths = std::max<std::int64_t>(t_us, 0) / 100000;
  return QStringLiteral("%1:%2.%3")
      .arg(tenths / 600)
      .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'))
      .arg(tenths % 10);
}

// 75 seconds reads "1 minute 15 seconds", 60 reads "1 minute" and 0 reads "0 seconds": a part that
// is zero is left out unless both are.
QString SpokenTime(std::int64_t t_us) {
  const std::int64_t seconds = std::max<std::int64_t>(t_us, 0) / 1000000;
  const std::int64_t m = seconds / 60, s = seconds % 60;
  if (m == 0) return Seconds(s);
  if (s == 0) return Minutes(m);
  // The two-argument arg() replaces both places in one pass, so a translation may swap them.
  return PlayerText("%1 %2").arg(Minutes(m), Seconds(s));
}

QString SeekValueText(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us) {
  // A negative length means that the end is not known yet; known_us is then given as the least it
  // can be. TimeLabelText keeps the same convention and marks it with "+".
  if (length_us < 0) {
    return PlayerText("%1 of at least %2").arg(SpokenTime(position_us), SpokenTime(known_us));
  }
  return PlayerText("%1 of %2").arg(SpokenTime(position_us), SpokenTime(length_us));
}

QString TimeLabelText(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us) {
  if (length_us < 0) {
    return QStringLiteral("%1 / %2+").arg(ClockText(position_us), ClockText(known_us));
  }
  return QStringLiteral("%1 / %2").arg(ClockText(position_us), ClockText(length_us));
}

SeekSlider::SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // Accessibility factories belong to the whole process, not to a widget, so the first slider
  // installs this one for all later ones.
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(SeekSliderFactory); });
  // The range stays empty until SetTimes gives it a length, and with an empty range a press beside
  // the handle does not seek.
  setRange(0, 0);
  setSingleStep(1000);
  setPageStep(5000);
  // sliderMoved comes from a drag, not from setValue on a released slider, so playback that moves
  // the handle does not cause a seek.
  connect(this, &QSlider::sliderMoved, this, [this](int ms) {
    if (on_seek) on_seek(ms);
  });
}

void SeekSlider::SetValueText(const QString& text) {
  // The owner may call this far more often than the wording changes; the early return keeps a
  // screen reader from being notified again for the same text.
  if (text == value_text_) return;
  value_text_ = text;
  if (QAccessible::isActive()) {
    // The event carries the number, while the words are fetched through
    // SeekSliderAccessible::text, so value_text_ has to be set before it is sent.
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
  }
}

void SeekSlider::mousePressEvent(QMouseEvent* e) {
  // A press beside the handle jumps there (not a page step), and the base class then finds
  // the handle under the pointer and follows a drag.
  if (e->button() == Qt::LeftButton && maximum() > minimum()) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QPoint at = e->position().toPoint();
    if (!handle.contains(at)) {
      // The handle's left edge travels the groove's width less its own, and half a handle is taken
      // off x to centre it under the pointer. With a groove of 200 from x = 0 and a handle of 20,
      // a press at 100 gives 90 of 180, the middle of the range. The minimum of 1 keeps the bounds
      // of the clamp in order.
      const int span = std::max(groove.width() - handle.width(), 1);
      const int x = at.x() - groove.x() - handle.width() / 2;
      const int ms = QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span),
                                                     span, option.upsideDown);
      setValue(ms);
      // The slider is not down yet, so setValue emitted no sliderMoved and the seek has to be
      // reported here.
      if (on_seek) on_seek(ms);
    }
  }
  QSlider::mousePressEvent(e);
}

// The child widgets belong to the bar through Qt's parent links. The seek, picture step and resume
// actions may be empty, as they are tested before the call; those of the button row and the volume
// slider are called untested and must be set.
ControlBar::ControlBar(QWidget* parent, ControlActions actions)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("tolp_control_bar"));
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(PlayerText("Player controls"));
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(6, 2, 6, 2);
  rows->setSpacing(0);

  // The seek row.
  auto* seek_row = new QHBoxLayout;
  seek_row->setSpacing(6);
  rows->addLayout(seek_row);
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("time"));
  QPalette text_palette = time_->palette();
  text_palette.setColor(QPalette::WindowText, Qt::white);
  time_->setPalette(text_palette);
  time_->setAccessibleName(PlayerText("Time"));
  seek_row->addWidget(time_);
  seek_ = new SeekSlider(this);
  seek_->setObjectName(QStringLiteral("seek"));
  seek_->setFocusPolicy(Qt::NoFocus);  // its keys are the window's: Left, Right, Home
  Name(seek_, PlayerText("Seek"));
  seek_->on_seek = [this](int ms) {
    Poke();
    if (actions_.seek) actions_.seek(std::int64_t(ms) * 1000);
  };
  seek_row->addWidget(seek_, 1);
  previous_ = AddButton(seek_row, PlayerText("Previous picture"), [this] {
    if (actions_.previous_picture) actions_.previous_picture();
  });
  next_ = AddButton(seek_row, PlayerText("Next picture"), [this] {
    if (actions_.next_picture) actions_.next_picture();
  });
  resume_ = new QPushButton(this);
  resume_->setObjectName(QStringLiteral("resume"));
  // A control: focus by a click or an assistive tool, never a key handler of the window's.
  resume_->setFocusPolicy(Qt::StrongFocus);
  resume_->setAutoDefault(true);  // Enter on the focused button clicks it
  connect(resume_, &QPushButton::clicked, this, [this] {
    // Withdrawn before the action runs, so the offer's timer is stopped and the focus is back with
    // the parent by then.
    WithdrawResume();
    if (actions_.resume) actions_.resume();
  });
  resume_->hide();
  seek_row->addWidget(resume_);

  // The button row.
  auto* layout = new QHBoxLayout;
  layout->setSpacing(4);
  rows->addLayout(layout);
  AddButton(layout, PlayerText("Open"), [this] { actions_.open(); });
  AddButton(layout, PlayerText("Re-run"), [this] { actions_.rerun(); });
  pause_ = AddButton(layout, PlayerText("Pause"), [this] { actions_.toggle_pause(); });
  mute_ = AddButton(layout, PlayerText("Mute"), [this] { actions_.toggle_mute(); });
  volume_ = new QSlider(Qt::Horizontal, this);
  volume_->setObjectName(QStringLiteral("volume"));
  volume_->setRange(0, kVolumeMax);
  volume_->setFocusPolicy(Qt::NoFocus);
  volume_->setFixedWidth(90);
  volume_->setToolTip(PlayerText("Volume"));
  volume_->setAccessibleName(PlayerText("Volume"));
  // valueChanged reports any change of value, by drag, wheel or code, which is why Sync blocks the
  // slider's signals when it sets the volume itself.
  connect(volume_, &QSlider::valueChanged, this, [this](int v) {
    Poke();
    actions_.set_volume(v);
  });
  layout->addWidget(volume_);
  scaling_ = AddButton(layout, PlayerText("Scaling"), [this] { actions_.next_scaling(); });
  AddButton(layout, PlayerText("Screenshot"), [this] { actions_.screenshot(); });
  layout->addStretch(1);
  full_screen_ =
      AddButton(layout, PlayerText("Full screen"), [this] { actions_.toggle_full_screen(); });
  // The lambda reads settings_ when clicked, by which time the assignment is done. It passes the
  // button's top left corner in screen coordinates.
  settings_ = AddButton(layout, PlayerText("Settings"),
                        [this] { actions_.settings(settings_->mapToGlobal(QPoint(0, 0))); });

  hide_timer_.setSingleShot(true);
  hide_timer_.setTimerType(Qt::PreciseTimer);
  connect(&hide_timer_, &QTimer::timeout, this, [this] {
    // Not while the pointer rests on the bar, nor while the resume offer stands.
    if (underMouse() || resume_offered()) {
      // Only postpones the hiding: the same test runs again after another kHideMs.
      hide_timer_.start(kHideMs);
      return;
    }
    hide();
  });
  offer_timer_.setSingleShot(true);
  offer_timer_.setTimerType(Qt::PreciseTimer);
  connect(&offer_timer_, &QTimer::timeout, this, [this] { WithdrawResume(); });
  SetTimes(0, -1, 0);
  hide();
}

void ControlBar::Name(QWidget* widget, const QString& text) {
  widget->setAccessibleName(text);
  widget->setToolTip(text);
}

QToolButton* ControlBar::AddButton(QBoxLayout* row, const QString& text,
                                   std::function<void()> action) {
  auto* button = new QToolButton(this);
  button->setText(text);
  button->setAccessibleName(text);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  QPalette p = button->palette();
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
  button->setPalette(p);
  // Poke comes before the action, so using a button also restarts the countdown to hiding.
  connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
    Poke();
    action();
  });
  row->addWidget(button);
  return button;
}

// Brings the bar up, or keeps it up, for kHideMs from the latest call. It is placed before it is
// shown, so it does not appear first where an earlier parent size had put it.
void ControlBar::Poke() {
  FollowParent();
  if (!isVisible()) {
    show();
    raise();
  }
  hide_timer_.start(kHideMs);
}

void ControlBar::FollowParent() {
  // The bar spans the parent's bottom edge. It is not in a layout, so its place changes only when
  // this is called.
  if (QWidget* p = parentWidget()) setGeometry(0, p->height() - kHeight, p->width(), kHeight);
}

void ControlBar::Sync(bool paused, bool muted, int volume, int scaling_number, bool full_screen) {
  // The accessible name follows the text, so a screen reader is told what the button does now and
  // not what it did when it was made.
  auto set = [](QToolButton* b, const QString& text) {
    b->setText(text);
    b->setAccessibleName(text);
  };
  set(pause_, paused ? PlayerText("Resume") : PlayerText("Pause"));
  set(mute_, muted ? PlayerText("Unmute") : PlayerText("Mute"));
  set(scaling_, PlayerText("Scaling") + QStringLiteral(" %1").arg(scaling_number));
  set(full_screen_, full_screen ? PlayerText("Window") : PlayerText("Full screen"));
  // The picture steps move between moments of a paused presentation.
  previous_->setEnabled(paused);
  next_->setEnabled(paused);
  // Without the blocker, setValue would run the valueChanged handler, which pokes the bar and
  // sends the volume back through set_volume.
  const QSignalBlocker block(volume_);
  volume_->setValue(volume);
}

void ControlBar::SetTimes(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us) {
  // With the length unknown, 10 s known and the position at 12 s, the range ends at 12 s, so the
  // handle is not cut off short of the position.
  const std::int64_t end_us = length_us >= 0 ? length_us : std::max(known_us, position_us);
  time_->setText(TimeLabelText(position_us, length_us, known_us));
  seek_->SetValueText(SeekValueText(position_us, length_us, known_us));
  // During a drag the handle stays with the pointer; the texts above have been updated all the
  // same.
  if (seek_->isSliderDown()) return;
  // Covers setRange as well, which can change the value when the range shrinks.
  const QSignalBlocker block(seek_);
  seek_->setRange(0, ToMs(end_us));
  seek_->setValue(ToMs(position_us));
}

void ControlBar::OfferResume(std::int64_t at_us) {
  resume_at_us_ = at_us;
  // Whole seconds, as a position is said.
  const std::int64_t s = std::max<std::int64_t>(at_us, 0) / 1000000;
  // 125900000 us gives 125 whole seconds and reads "2:05".
  const QString text =
      PlayerText("Resume at %1")
          .arg(QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0')));
  resume_->setText(text);
  resume_->setAccessibleName(text);
  resume_->show();
  // A second offer replaces the first one's text and position and restarts the full time.
  offer_timer_.start(kResumeOfferMs);
  // The button is a child of the bar and cannot be seen while the bar is hidden, so the bar is
  // brought up too.
  Poke();
}

void ControlBar::WithdrawResume() {
  offer_timer_.stop();
  // The timer, a click and other callers may all end the offer; a call after the first does
  // nothing more.
  if (resume_->isHidden()) return;
  // Read before hide(), because hiding a focused widget takes the focus away from it.
  const bool had_focus = resume_->hasFocus();
  resume_->hide();
  // The keys go back to the picture.
  if (had_focus && parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
}

// isHidden tells whether the button itself was hidden. isVisible would also be false whenever the
// bar is hidden, even with an offer standing.
bool ControlBar::resume_offered() const { return !resume_->isHidden(); }

void ControlBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // An alpha of 170 out of 255 lets about a third of what lies behind show through, while the
  // white texts stay readable.
  painter.fillRect(rect(), QColor(0, 0, 0, 170));
}

// Restarts the countdown when the pointer comes in; while it stays, the timer's own underMouse
// test keeps the bar up.
void ControlBar::enterEvent(QEnterEvent*) { hide_timer_.start(kHideMs); }

}  // namespace tolp::window
