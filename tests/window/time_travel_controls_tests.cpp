// The time-travel controls on their own, on Qt's offscreen platform: the seek bar (its times,
// its spoken value, a click and a drag), the picture steps, the resume offer, the key map and
// the resume store.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/window/control_bar.h"
#include "engine/window/resume_store.h"
#include "engine/window/time_travel_keys.h"
#include "tests/window/qt_test_app.h"

namespace tolp::window {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApp;

// Tenths are cut off, not rounded: 83'599'999 us is 83.599999 s and stays "1:23.5", where rounding
// would give "1:23.6", a time not yet reached. Negative input reads as zero, and the minutes run
// past 59 with no hours part, up to the 99:59.9 tested here.
TEST(TimeTravelTexts, ClockTextIsMinutesSecondsAndTenthsNeverAhead) {
  const struct {
    std::int64_t us;
    const char* text;
  } cases[] = {{0, "0:00.0"},
               {-5, "0:00.0"},
               {99'999, "0:00.0"},
               {100'000, "0:00.1"},
               {83'500'000, "1:23.5"},
               {83'599'999, "1:23.5"},
               {600'000'000, "10:00.0"},
               {5'999'900'000, "99:59.9"}};
  // The microseconds go into the failure message, since every case fails on this same line.
  for (const auto& c : cases) EXPECT_EQ(ClockText(c.us), QString::fromLatin1(c.text)) << c.us;
}

TEST(TimeTravelTexts, TheSeekValueIsSaidInWords) {
  // The arguments are position, length and how far the look-ahead has got, all in microseconds.
  // Fractions of a second are dropped: 83.9 s is said as 1 minute 23 seconds.
  EXPECT_EQ(SeekValueText(83'900'000, 185'000'000, 0),
            QStringLiteral("1 minute 23 seconds of 3 minutes 5 seconds"));
  // One is said in the singular, and a part that is zero is left out, so 60 s has no "0 seconds"
  // after the minute.
  EXPECT_EQ(SeekValueText(1'000'000, 60'000'000, 0), QStringLiteral("1 second of 1 minute"));
  // A position of zero still needs words, so here "0 seconds" is said.
  EXPECT_EQ(SeekValueText(0, 120'500'000, 0), QStringLiteral("0 seconds of 2 minutes"));
  // The length not known yet: how far the look-ahead has got.
  EXPECT_EQ(SeekValueText(2'000'000, -1, 100'000'000),
            QStringLiteral("2 seconds of at least 1 minute 40 seconds"));
  // 83.45 s is cut to 1:23.4. In the next case the length is -1, so the look-ahead's 100 s stands
  // in for it, with a "+" to say that there may be more.
  EXPECT_EQ(TimeLabelText(83'450'000, 185'000'000, 0), QStringLiteral("1:23.4 / 3:05.0"));
  EXPECT_EQ(TimeLabelText(2'000'000, -1, 100'000'000), QStringLiteral("0:02.0 / 1:40.0+"));
}

/// A control bar in a parent of 640 x 400, shown, recording what it asks for.
class ControlBarTest : public ::testing::Test {
 protected:
  // The application object must exist before the first widget is made. The parent is shown before
  // the wait, because a child widget does not count as visible while its parent is hidden.
  void SetUp() override {
    TestApp();
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 400);
    ControlActions a;
    // One callback that does nothing is shared by the actions these tests do not count.
    a.open = a.rerun = a.toggle_pause = a.toggle_mute = a.next_scaling = a.screenshot =
        a.toggle_full_screen = [] {};
    a.set_volume = [](int) {};
    a.settings = [](const QPoint&) {};
    a.seek = [this](std::int64_t t) { seeks_.push_back(t); };
    a.previous_picture = [this] { ++previous_; };
    a.next_picture = [this] { ++next_; };
    a.resume = [this] { ++resumed_; };
    bar_ = new ControlBar(parent_.get(), std::move(a));
    parent_->show();
    bar_->Poke();
    ProcessEventsUntil([this] { return bar_->isVisible(); });
  }

  /// The x of the groove's place for `ms` of the slider's range.
  int XOf(int ms) {
    // Reads the slider's current range, so call SetTimes first; an x worked out for one length is
    // wrong after the length changes.
    SeekSlider* s = bar_->seek_slider();
    QStyleOptionSlider option;
    option.initFrom(s);
    option.orientation = Qt::Horizontal;
    option.minimum = s->minimum();
    option.maximum = s->maximum();
    option.sliderPosition = s->sliderPosition();
    option.sliderValue = s->value();
    const QRect groove =
        s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, s);
    const QRect handle =
        s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s);
    // The handle's left edge can travel only the groove's width less its own, and half a handle is
    // added to reach its centre. With a groove of 110 pixels at x 0, a handle of 10 and a range of
    // 0 to 100'000, 50'000 ms gives 0 + 5 + 50 = 55.
    const int span = groove.width() - handle.width();
    return groove.x() + handle.width() / 2 +
           QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), ms, span);
  }

  // `buttons` is what is held down after the event, so a press passes LeftButton and a release
  // NoButton. sendEvent delivers before it returns, so a test can check the result on its next
  // line.
  void Mouse(QEvent::Type type, int x, Qt::MouseButtons buttons) {
    SeekSlider* s = bar_->seek_slider();
    const QPointF at(x, s->height() / 2);
    QMouseEvent e(type, at, s->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(s, &e);
  }

  std::unique_ptr<QWidget> parent_;
  // Owned by parent_ through Qt's parent and child tree, so it must not be deleted here.
  ControlBar* bar_ = nullptr;
  std::vector<std::int64_t> seeks_;
  int previous_ = 0, next_ = 0, resumed_ = 0;
};

TEST_F(ControlBarTest, TheSeekBarShowsTheTimesAndIsASliderWithAValueText) {
  bar_->SetTimes(83'500'000, 185'000'000, 0);
  EXPECT_EQ(bar_->time_label()->text(), QStringLiteral("1:23.5 / 3:05.0"));
  SeekSlider* s = bar_->seek_slider();
  // The slider counts in milliseconds while the bar takes and reports microseconds. A slider's
  // value is an int, which in microseconds would overflow after about 35 minutes.
  EXPECT_EQ(s->maximum(), 185'000);
  EXPECT_EQ(s->value(), 83'500);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Slider);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Seek"));
  EXPECT_EQ(a->text(QAccessible::Value),
            QStringLiteral("1 minute 23 seconds of 3 minutes 5 seconds"));
  // An assistive tool sets the value: a seek.
  QAccessibleValueInterface* value = a->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->maximumValue().toInt(), 185'000);
  value->setCurrentValue(10'000);
  // 10'000 ms comes out as 10'000'000 us. The list holds just this one entry, so SetTimes, which
  // also moved the slider, asked for no seek.
  EXPECT_EQ(seeks_, std::vector<std::int64_t>{10'000'000});
  // While the length is unknown the bar reaches as far as the look-ahead has got.
  bar_->SetTimes(1'000'000, -1, 30'000'000);
  EXPECT_EQ(s->maximum(), 30'000);
  EXPECT_EQ(bar_->time_label()->text(), QStringLiteral("0:01.0 / 0:30.0+"));
}

TEST_F(ControlBarTest, EveryButtonHasAnAccessibleName) {
  bar_->OfferResume(83'000'000);
  const auto buttons = bar_->findChildren<QAbstractButton*>();
  // findChildren also returns hidden buttons, at any depth. An empty list would let the loop below
  // pass without checking anything.
  ASSERT_FALSE(buttons.isEmpty());
  for (QAbstractButton* b : buttons) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << b->text().toStdString();
  }
  for (QSlider* s : bar_->findChildren<QSlider*>()) {
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(s)->text(QAccessible::Name).isEmpty());
  }
}

TEST_F(ControlBarTest, AClickJumpsThereAndADragFollowsThePointer) {
  bar_->SetTimes(0, 100'000'000, 0);
  const int x = XOf(50'000);
  Mouse(QEvent::MouseButtonPress, x, Qt::LeftButton);
  ASSERT_EQ(seeks_.size(), 1u);
  // The range is 100 s, so the 1 s allowed covers a pixel as long as the handle's travel is at
  // least 100 pixels.
  EXPECT_NEAR(double(seeks_[0]), 50e6, 1e6);  // within a pixel's worth
  EXPECT_TRUE(bar_->seek_slider()->isSliderDown());
  // The position reported meanwhile does not move the handle under the pointer.
  bar_->SetTimes(2'000'000, 100'000'000, 0);
  // Had the reported 2 s been taken over, the value would be 2'000, far outside the tolerance.
  EXPECT_NEAR(bar_->seek_slider()->value(), 50'000, 1'000);
  Mouse(QEvent::MouseMove, XOf(75'000), Qt::LeftButton);
  // A drag may ask for more than one seek, so only the last is compared with the pointer's place.
  ASSERT_GE(seeks_.size(), 2u);
  EXPECT_NEAR(double(seeks_.back()), 75e6, 1e6);
  Mouse(QEvent::MouseButtonRelease, XOf(75'000), Qt::NoButton);
  EXPECT_FALSE(bar_->seek_slider()->isSliderDown());
}

TEST_F(ControlBarTest, ThePictureStepsAreForAPausedPresentation) {
  bar_->Sync(false, false, 10, 1, false);
  EXPECT_FALSE(bar_->next_picture_button()->isEnabled());
  // Only the first argument differs from the call above, so it alone accounts for the button
  // becoming enabled.
  bar_->Sync(true, false, 10, 1, false);
  // click() does nothing on a disabled button, so the counts below would say little if this did
  // not hold.
  ASSERT_TRUE(bar_->next_picture_button()->isEnabled());
  bar_->next_picture_button()->click();
  bar_->previous_picture_button()->click();
  EXPECT_EQ(next_, 1);
  EXPECT_EQ(previous_, 1);
}

TEST_F(ControlBarTest, TheResumeOfferIsAButtonForAFewSeconds) {
  bar_->OfferResume(83'700'000);
  QPushButton* b = bar_->resume_button();
  ASSERT_TRUE(bar_->resume_offered());
  // The offer shows whole seconds, cut off: 83.7 s reads 1:23, not 1:24.
  EXPECT_EQ(b->text(), QStringLiteral("Resume at 1:23"));
  // Enter reaches it only as a control with the focus: then it resumes.
  b->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(b, &enter);
  EXPECT_EQ(resumed_, 1);
  EXPECT_FALSE(bar_->resume_offered());
  // Taken back after its time; meanwhile the bar stays up.
  bar_->OfferResume(1'000'000);
  EXPECT_GT(bar_->resume_offer_remaining_ms(), 0);
  EXPECT_LE(bar_->resume_offer_remaining_ms(), ControlBar::kResumeOfferMs);
  EXPECT_TRUE(bar_->isVisible());
}

TEST(TimeTravelKeys, TheKeyMap) {
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    // An empty TravelKey, written {} in the table, means that the key is no command. Seek amounts
    // are in microseconds: 5 s for a plain arrow, 1 s with Shift.
    TravelKey expected;
  } cases[] = {
      {Qt::Key_Left, Qt::NoModifier, {TravelKey::kSeekBy, -5'000'000}},
      {Qt::Key_Right, Qt::KeypadModifier, {TravelKey::kSeekBy, 5'000'000}},
      {Qt::Key_Left, Qt::ShiftModifier, {TravelKey::kSeekBy, -1'000'000}},
      {Qt::Key_Right, Qt::ShiftModifier, {TravelKey::kSeekBy, 1'000'000}},
      {Qt::Key_Home, Qt::NoModifier, {TravelKey::kSeekToStart, 0}},
      {Qt::Key_Period, Qt::NoModifier, {TravelKey::kNextPicture, 0}},
      {Qt::Key_Comma, Qt::NoModifier, {TravelKey::kPreviousPicture, 0}},
      // Alt+Home is the host's full screen; other chords are nobody's here.
      {Qt::Key_Home, Qt::AltModifier, {}},
      {Qt::Key_Left, Qt::ControlModifier, {}},
      {Qt::Key_Right, Qt::AltModifier, {}},
      {Qt::Key_Period, Qt::ControlModifier, {}},
      // The script's keys are never commands.
      {Qt::Key_Space, Qt::NoModifier, {}},
      {Qt::Key_Return, Qt::NoModifier, {}},
      {Qt::Key_A, Qt::NoModifier, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TravelKeyOf(c.key, c.modifiers), c.expected) << c.key << " " << int(c.modifiers);
  }
}

// A name in the form of a SHA-256 digest, 64 hex digits, of which the last two carry n: 40 gives 2
// and 8, so it ends in "28". Names repeat from n = 256 on.
std::string Digest(int n) {
  std::string hex(64, '0');
  const char* digits = "0123456789abcdef";
  hex[62] = digits[(n / 16) % 16];
  hex[63] = digits[n % 16];
  return hex;
}

TEST(ResumeStoreTest, KeepsTheMostRecentFilesAndIgnoresWhatItCannotUse) {
  TestApp();
  testing::TempDir dir;
  ResumeStore store(QString::fromStdString(dir.File("resume")));
  const std::vector<std::uint8_t> good = {'o', 'k'};
  // Three more than the store holds, so 0, 1 and 2 are pushed out and 3 is the oldest left.
  for (int i = 0; i < ResumeStore::kMaxEntries + 3; ++i) {
    ASSERT_TRUE(store.Put(Digest(i), std::vector<std::uint8_t>{'o', 'k', std::uint8_t(i)}));
  }
  // Written again: now the most recent.
  ASSERT_TRUE(store.Put(Digest(5), good));
  const QStringList kept = store.Digests();
  // Writing digest 5 again replaced its entry and added none, so nothing more was pushed out.
  ASSERT_EQ(kept.size(), ResumeStore::kMaxEntries);
  EXPECT_EQ(kept.front().toStdString(), Digest(5));
  EXPECT_FALSE(kept.contains(QString::fromStdString(Digest(2))));
  EXPECT_TRUE(kept.contains(QString::fromStdString(Digest(3))));
  // A new file now pushes out the oldest, not the one written again.
  ASSERT_TRUE(store.Put(Digest(40), good));
  // This relies on 40 being new to the store: kMaxEntries must stay below 38, or the loop above
  // will already have written it.
  EXPECT_FALSE(store.Digests().contains(QString::fromStdString(Digest(3))));
  EXPECT_TRUE(store.Digests().contains(QString::fromStdString(Digest(5))));

  // Get hands the stored bytes to this check and gives them back only if it returns true. The size
  // is tested first so that the two reads stay in bounds.
  auto accept_ok = [](std::span<const std::uint8_t> bytes, std::string* why) {
    if (bytes.size() >= 2 && bytes[0] == 'o' && bytes[1] == 'k') return true;
    *why = "not a state file";
    return false;
  };
  // The first write of digest 5 had a third byte, so equality with the two bytes of `good` shows
  // that the later write replaced it whole.
  EXPECT_EQ(store.Get(Digest(5), accept_ok), good);
  EXPECT_FALSE(store.Get(Digest(0), accept_ok).has_value());
  // A damaged entry is ignored (with a line on standard error), never an error.
  {
    // Written past the store, straight into its folder. The block ends before Get is called, so
    // that f is closed and its bytes have reached the file.
    QFile f(QString::fromStdString(dir.File("resume/" + Digest(7) + ".tolpstate")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("damaged");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Get(Digest(7), accept_ok).has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a state file"), std::string::npos);
  // No name but a digest makes a path.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Put("../../escape", good));
  ::testing::internal::GetCapturedStderr();
  // Three characters plus the remaining 61 make 64 again, so a check of the length alone would let
  // this name through.
  EXPECT_FALSE(store.Get("../" + Digest(5).substr(3), accept_ok).has_value());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("escape.tolpstate"))));
  store.Forget(Digest(5));
  EXPECT_FALSE(store.Get(Digest(5), accept_ok).has_value());
}

TEST(ResumeStoreTest, AFolderThatCannotBeMadeIsReportedNotFatal) {
  TestApp();
  testing::TempDir dir;
  // A plain file stands where the store's parent folder would have to be, so "plain/resume" cannot
  // be created.
  testing::WriteFile(dir.File("plain"), testing::Bytes{'x'});
  ResumeStore store(QString::fromStdString(dir.File("plain/resume")));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store.Put(Digest(1), std::vector<std::uint8_t>{'o', 'k'}));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not kept"), std::string::npos);
  // With no folder to list, the answer is an empty list.
  EXPECT_TRUE(store.Digests().isEmpty());
}

}  // namespace
}  // namespace tolp::window
