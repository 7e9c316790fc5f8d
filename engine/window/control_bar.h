// The auto-hiding control bar drawn over the bottom of the picture, with its seek bar.
#pragma once

#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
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
  /// A seek to script time `t_us` (a click or a drag on the seek bar). May be empty.
  std::function<void(std::int64_t t_us)> seek;
  /// The picture steps (shown while paused). May be empty.
  std::function<void()> previous_picture;
  std::function<void()> next_picture;
  /// The resume offer's button was clicked or given Enter. May be empty.
  std::function<void()> resume;
};

/// A time as the bar shows it: minutes, seconds and tenths, "m:ss.d" (tenths cut, not rounded,
/// so that the time shown is never ahead). Negative times show as 0:00.0.
QString ClockText(std::int64_t t_us);
/// A time in whole seconds as words for a screen reader: "1 minute 23 seconds".
QString SpokenTime(std::int64_t t_us);
/// The seek bar's value text: "1 minute 23 seconds of 3 minutes 5 seconds"; while the length
/// is not known (`length_us` < 0), "... of at least ..." how far the look-ahead has got.
QString SeekValueText(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us);
/// The time label: "1:23.4 / 3:05.0", or "1:23.4 / 1:40.0+" while the length is not known.
QString TimeLabelText(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us);

/// The seek bar: a slider in milliseconds whose value text a screen reader reads (through the
/// accessibility factory the bar installs). A press on the groove jumps to that place, a drag
/// follows the pointer; each gives a seek request.
class SeekSlider final : public QSlider {
 public:
  explicit SeekSlider(QWidget* parent);
  /// The text read as the slider's value.
  const QString& value_text() const { return value_text_; }
  void SetValueText(const QString& text);
  /// Called with the new value in ms at each press, drag step and assistive change.
  std::function<void(int ms)> on_seek;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString value_text_;
};

/// Two rows over the bottom of its parent (the engine window): the seek bar with the time, the
/// picture steps and the resume offer above; open, re-run, pause, mute and volume, scaling mode,
/// screenshot, full screen and the settings menu below. A child widget: it never enters the
/// frame. Shown by Poke() and hidden kHideMs after the last one (never while the resume offer
/// shows). Every button has an accessible name.
class ControlBar final : public QWidget {
 public:
  static constexpr int kHideMs = 2000;
  static constexpr int kHeight = 64;
  /// How long the resume offer stays.
  static constexpr int kResumeOfferMs = 6000;

  ControlBar(QWidget* parent, ControlActions actions);

  /// Shows the bar and restarts its hiding time.
  void Poke();
  /// Shows the state of the player on the buttons.
  void Sync(bool paused, bool muted, int volume, int scaling_number, bool full_screen);
  /// Keeps the bar along the bottom of the parent.
  void FollowParent();

  /// Shows the position and the length (-1: not known yet; `known_us` is then how far the
  /// look-ahead has got, which bounds the seek bar). A drag in progress is not moved.
  void SetTimes(std::int64_t position_us, std::int64_t length_us, std::int64_t known_us);
  /// Offers to resume at `at_us`: a button "Resume at 1:23" for kResumeOfferMs, the bar shown
  /// meanwhile. It is a control, not a key handler: Enter reaches it only when it has the focus.
  void OfferResume(std::int64_t at_us);
  /// Takes the offer away (it was taken, or the presentation changed).
  void WithdrawResume();
  bool resume_offered() const;
  /// How long the standing offer has left (ms); -1 when none stands.
  int resume_offer_remaining_ms() const { return offer_timer_.remainingTime(); }
  /// The time the standing (or last) offer was for.
  std::int64_t resume_at_us() const { return resume_at_us_; }

  SeekSlider* seek_slider() const { return seek_; }
  QLabel* time_label() const { return time_; }
  QPushButton* resume_button() const { return resume_; }
  QToolButton* previous_picture_button() const { return previous_; }
  QToolButton* next_picture_button() const { return next_; }

 protected:
  void paintEvent(class QPaintEvent* event) override;
  void enterEvent(class QEnterEvent* event) override;

 private:
  QToolButton* AddButton(QBoxLayout* row, const QString& text, std::function<void()> action);
  static void Name(QWidget* widget, const QString& text);

  ControlActions actions_;
  QTimer hide_timer_;
  QTimer offer_timer_;
  QToolButton* pause_ = nullptr;
  QToolButton* mute_ = nullptr;
  QToolButton* scaling_ = nullptr;
  QToolButton* full_screen_ = nullptr;
  QToolButton* settings_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QSlider* volume_ = nullptr;
  SeekSlider* seek_ = nullptr;
  QLabel* time_ = nullptr;
  QPushButton* resume_ = nullptr;
  std::int64_t resume_at_us_ = 0;
};

}  // namespace tolp::window
