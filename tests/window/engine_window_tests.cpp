// The engine window through the exported entry points, on Qt's offscreen platform.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/beep.h"
#include "engine/kernel/clock.h"
#include "engine/kernel/messages.h"
#include "engine/runtime/evaluator.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/options.h"
#include "engine/sound/mixer.h"
#include "engine/sound/null_audio_device.h"
#include "engine/window/engine_window.h"
#include "engine/window/exports.h"
#include "engine/window/popup_menu.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/test_platform.h"
#include "tests/window/frame_hand_over.h"
#include "tests/window/qt_test_app.h"

namespace tolp::window {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApp;
using tolp::testing::RecordingBeeper;

/// A parent window (the host's client) with an engine window made through the entry points,
/// in a temporary current directory that receives "tolp.err".
class EngineWindowTest : public ::testing::Test {
 protected:
  // Replaces the platform's audio, clock and beeper with members of this fixture and moves into
  // the temporary directory, so that a relative "tolp.err" lands there. The old directory is saved
  // first, for TearDown. If registration fails, the ASSERT ends the set-up and gtest skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    TestApp();
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    tolp::testing::Platform().SetAudioDevice(&audio_);
    tolp::testing::Platform().SetClock(&clock_);
    ASSERT_NE(REGISTERCLASS(reinterpret_cast<std::intptr_t>(&TestApp())), 0);
    tolp::testing::Platform().SetBeeper(&beeper_);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 400);
  }

  // The parent goes first, and its engine window with it, while the audio device, clock and beeper
  // are still installed. Only then are the platform's pointers cleared, because they refer to
  // members that die with the fixture. The current directory is restored before the temporary one
  // is removed.
  void TearDown() override {
    parent_.reset();
    SetFileNameAsker({});
    tolp::testing::Platform().SetBeeper(nullptr);
    tolp::testing::Platform().SetAudioDevice(nullptr);
    tolp::testing::Platform().SetClock(nullptr);
    std::filesystem::current_path(old_cwd_);
  }

  // The handle is the window's address as an integer, so a failed creation (0) comes back as a
  // null pointer. The window is a child of parent_, which owns it; callers must not delete it.
  EngineWindow* Create() {
    const std::intptr_t handle =
        CREATEWINDOW(reinterpret_cast<std::intptr_t>(parent_.get()), 0, 0, 640, 400);
    return reinterpret_cast<EngineWindow*>(handle);
  }

  // Showing the parent shows the engine window too, as its child. When creation fails the parent
  // stays hidden and the result is null, so callers assert on it.
  EngineWindow* CreateShown() {
    EngineWindow* engine = Create();
    if (!engine) return nullptr;
    parent_->show();
    ProcessEventsUntil([this] { return parent_->isVisible(); });
    return engine;
  }

  /// Writes a presentation with `script` and answers the next file dialog with it.
  std::string AnswerDialogWith(const std::string& script, const std::string& name = "a.tlp") {
    const std::string path = dir_.File(name);
    testing::WriteFile(path, testing::PresentationBuilder().Script(script).Build());
    // The path is captured by value because the dialog is answered after this function has
    // returned. The asker stays installed, giving the same answer each time, until another one
    // replaces it or TearDown clears it.
    SetFileNameAsker([this, path](QWidget*, const QString& title, std::string& out) {
      asked_titles_.push_back(title);
      out = path;
      return true;
    });
    return path;
  }

  // Samples every 13th row and every 17th column and ignores alpha. A 640x400 image is checked at
  // 31 rows by 38 columns, 1178 pixels, so a small spot of another colour can go unnoticed. An
  // empty image counts as matching.
  static bool IsColour(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); y += 13) {
      for (int x = 0; x < image.width(); x += 17) {
        if ((image.pixel(x, y) & 0xffffff) != (colour & 0xffffff)) return false;
      }
    }
    return true;
  }

  testing::TempDir dir_;
  std::filesystem::path old_cwd_;
  sound::NullAudioDevice audio_;
  kernel::VirtualClock clock_;  // the settle time after opening sound takes no wall time
  RecordingBeeper beeper_;
  std::unique_ptr<QWidget> parent_;
  std::vector<QString> asked_titles_;
};

// The corners are inclusive: columns 0 to 639 and rows 0 to 399 cover the whole picture. The
// backslash at the end halts the run, so the white picture stays.
constexpr char kWhiteScript[] = "b 0,0,639,399,1,1,1,1 pal_15,15,15,15 \\";

TEST_F(EngineWindowTest, CreatesAVisibleChildBehindItsSiblings) {
  // Made before the engine window, so by creation order alone it would come first in the parent's
  // children. Index 0 for the engine window therefore shows that it was put below. The check for
  // an index above 0 also fails if the sibling is missing, since indexOf then gives -1.
  auto* sibling = new QWidget(parent_.get());
  EngineWindow* engine = Create();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->parentWidget(), parent_.get());
  EXPECT_EQ(engine->objectName(), QString::fromLatin1("TolpDllVersion1.00.01"));
  EXPECT_EQ(engine->geometry(), QRect(0, 0, 640, 400));
  EXPECT_FALSE(engine->isHidden());
  // Lowest in the stacking order: first among the parent's child widgets.
  QObjectList kids = parent_->children();
  ASSERT_GE(kids.size(), 2);
  EXPECT_EQ(kids.indexOf(engine), 0);
  EXPECT_GT(kids.indexOf(sibling), 0);
  ASSERT_NE(engine->playback(), nullptr);
  EXPECT_NE(engine->driver(), nullptr);
}

TEST_F(EngineWindowTest, CreateFailsForAClassNeverRegistered) {
  // Undoes the registration made in SetUp. The test ends by registering again and creating a
  // window, which shows that the earlier refusal leaves nothing behind.
  ForgetRegisteredClasses();
  EXPECT_EQ(CREATEWINDOW(reinterpret_cast<std::intptr_t>(parent_.get()), 0, 0, 640, 400), 0);
  EXPECT_TRUE(parent_->findChildren<EngineWindow*>().isEmpty());
  EXPECT_EQ(REGISTERCLASS(0), 0);  // not an application
  EXPECT_NE(REGISTERCLASS(reinterpret_cast<std::intptr_t>(&TestApp())), 0);
  EXPECT_NE(Create(), nullptr);
}

TEST_F(EngineWindowTest, SetParamCopiesTheWholeTable) {
  OptionTable table;
  // Gives every slot a value of its own (-1, 2, 5, 8 and so on), so a skipped, shifted or swapped
  // entry is noticed, as is a lost sign.
  for (std::size_t i = 0; i < table.entries.size(); ++i)
    table.entries[i] = std::intptr_t(i) * 3 - 1;
  EXPECT_EQ(SETPARAM(table.entries.data()), 1);
  EXPECT_EQ(ProcessOptions().entries, table.entries);
  // The options belong to the whole process; without this reset, later tests would run with these
  // numbers.
  ProcessOptions() = OptionTable{};
}

TEST_F(EngineWindowTest, MenuHasItsItemsAndEnablesRerunOnceAFileWasChosen) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(20, 30),
                         engine->mapToGlobal(QPoint(20, 30)));
  QApplication::sendEvent(engine, &open);
  QMenu* menu = engine->popup_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 3);
  // The ids travel in each action's data. Written out as numbers here, they fail the test if the
  // values behind the items change.
  const int ids[] = {10, 11, 12};
  const char* texts[] = {"読み込み...", "再実行", "終了"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]->data().toInt(), ids[i]);
    EXPECT_EQ(items[i]->text(), QString::fromUtf8(texts[i]));
  }
  EXPECT_TRUE(items[0]->isEnabled());
  EXPECT_FALSE(items[1]->isEnabled());
  EXPECT_TRUE(items[2]->isEnabled());
  menu->hide();

  // Even a file that fails to load enables re-running it.
  const std::string path = dir_.File("missing.tlp");
  SetFileNameAsker([&](QWidget* owner, const QString& title, std::string& out) {
    EXPECT_EQ(owner, engine);
    asked_titles_.push_back(title);
    out = path;
    return true;
  });
  // The whole load runs inside this call: title, stored file name and beep are checked right after
  // it, with no events processed in between. The file was never written, so the load fails, yet
  // its name is kept for the re-run.
  items[0]->trigger();
  ASSERT_EQ(asked_titles_.size(), 1u);
  EXPECT_EQ(asked_titles_[0], QString::fromUtf8("画像の読み込み"));
  EXPECT_EQ(TestWorkArea(*engine->playback()).file.file_name, path);
  {
    std::lock_guard lock(beeper_.mutex);
    ASSERT_EQ(beeper_.beeps.size(), 1u);
    EXPECT_EQ(beeper_.beeps[0], std::make_pair(1440, 100));
  }
  QApplication::sendEvent(engine, &open);
  EXPECT_TRUE(MenuItem(*menu, kCommandRerun)->isEnabled());
  EXPECT_EQ(engine->popup_menu(), menu);  // built once, kept
  menu->hide();
}

TEST_F(EngineWindowTest, CancelledDialogAndRerunWithoutAFileDoNothing) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // Fills in a name but answers false: the return value decides, not the string, so no file name
  // may be stored.
  SetFileNameAsker([](QWidget*, const QString&, std::string& out) {
    out = "ignored";
    return false;
  });
  engine->OnCommand(kCommandLoad);
  engine->OnCommand(kCommandRerun);
  // An id that no menu item has is ignored.
  engine->OnCommand(99);
  EXPECT_TRUE(TestWorkArea(*engine->playback()).file.file_name.empty());
  std::lock_guard lock(beeper_.mutex);
  EXPECT_TRUE(beeper_.beeps.empty());
}

TEST_F(EngineWindowTest, BlackUntilTheFirstFrame) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->shown_frame(), nullptr);
  EXPECT_TRUE(IsColour(engine->grab().toImage(), qRgb(0, 0, 0)));
}

TEST_F(EngineWindowTest, LoadsAPresentationThatDrawsRerunsItAndExits) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  AnswerDialogWith(kWhiteScript);
  engine->OnCommand(kCommandLoad);
  WorkArea& wa = TestWorkArea(*engine->playback());
  EXPECT_EQ(wa.run.running.load(), 1u);
  // Waits for a white pixel in the middle rather than for just any frame, because a frame from
  // before the drawing may arrive first.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const Frame* f = engine->shown_frame();
    return f && f->Row(200)[320] == 0xffffffffu;
  }));
  // Both ways of painting: into the window's backing store and into a pixmap.
  EXPECT_TRUE(IsColour(engine->grab().toImage(), qRgb(255, 255, 255)));
  // Lets pending paints reach the window before the screen is read back; grab() above renders on
  // its own and does not depend on them.
  QApplication::processEvents();
  const QImage screen = parent_->screen()->grabWindow(parent_->winId()).toImage();
  EXPECT_TRUE(IsColour(screen.copy(0, 0, 640, 400), qRgb(255, 255, 255)));

  // Stretched to a new size, still white, and painted through the direct path.
  parent_->resize(1000, 700);
  // No layout ties the two widgets together, so the child is resized by itself. The 640x400
  // picture is then scaled by 1.5625 across and 1.75 down; since the whole area must be white, the
  // proportions are not kept with black borders.
  engine->resize(1000, 700);
  QApplication::processEvents();
  const QImage big = parent_->screen()->grabWindow(parent_->winId()).toImage();
  EXPECT_TRUE(IsColour(big.copy(0, 0, 1000, 700), qRgb(255, 255, 255)));

  // Runs the chosen file again. A failed load beeps, as the menu test shows, so the empty list
  // below covers both the load and the re-run.
  engine->OnCommand(kCommandRerun);
  EXPECT_EQ(wa.run.running.load(), 1u);
  {
    std::lock_guard lock(beeper_.mutex);
    EXPECT_TRUE(beeper_.beeps.empty());
  }
  engine->OnCommand(kCommandExit);
  EXPECT_FALSE(parent_->isVisible());
}

// Draws a column of ten rows once Space is down.
constexpr char kBoxOnSpaceScript[] =
    "pa _1,0,0,15 #1 =@3,kS {=@3,0 j1 } box7,100,7,109,0,0,0,1 #2 j2 ";

TEST_F(EngineWindowTest, OnlyChangedRowsAreRepainted) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // At the picture's own size one picture row is one widget row, so the repainted region can be
  // compared with exact numbers.
  engine->resize(640, 400);
  testing::PaintRecorder recorder(engine);
  AnswerDialogWith(kBoxOnSpaceScript);
  engine->OnCommand(kCommandLoad);
  ASSERT_TRUE(ProcessEventsUntil([&] { return engine->shown_frame() != nullptr; }));
  // Lets the first full paint pass before the recorder is cleared; otherwise its region would be
  // mixed with the one caused by Space.
  ProcessEventsUntil([&] { return recorder.paints > 0; });
  recorder.region = QRegion();
  recorder.paints = 0;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(engine, &press);
  ASSERT_TRUE(ProcessEventsUntil([&] { return recorder.paints > 0; }));
  // The box is one column wide, but changes are tracked by rows: rows 100 to 109 give a region 10
  // high and the full 640 wide.
  EXPECT_EQ(recorder.region.boundingRect(), QRect(0, 100, 640, 10));
  EXPECT_EQ(engine->grab().toImage().pixel(7, 105), qRgb(0, 0, 255));
  // The recorder is a local and the engine window lives until TearDown, so it is detached before
  // it goes out of scope.
  engine->removeEventFilter(&recorder);
}

// Keys reach the driver only while a presentation runs (they take effect in its run and are
// logged with the time they did).
constexpr char kEndlessScript[] = "tc #1 t1c j1 ";

// A key is logged when the run takes it, not when the event is sent, so this processes events
// until the log holds at least `count` entries. If the wait runs out it returns the shorter log;
// callers check the size before they index into it.
std::vector<KeyEvent> LogOf(EngineWindow* engine, std::size_t count) {
  std::vector<KeyEvent> log;
  ProcessEventsUntil([&] {
    log = engine->driver()->key_log();
    return log.size() >= count;
  });
  return log;
}

TEST_F(EngineWindowTest, KeysReachTheDriverAsTheKeyTestReadsThem) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  AnswerDialogWith(kEndlessScript);
  engine->OnCommand(kCommandLoad);
  const struct {
    int key;
    int vk;
  } keys[] = {{Qt::Key_Space, kernel::kVkSpace}, {Qt::Key_Return, kernel::kVkEnter},
              {Qt::Key_Enter, kernel::kVkEnter}, {Qt::Key_Tab, kernel::kVkTab},
              {Qt::Key_F1, kernel::kVkF1},       {Qt::Key_F9, kernel::kVkF1 + 8},
              {Qt::Key_F10, kernel::kVkF10}};
  std::size_t count = 0;
  for (const auto& k : keys) {
    QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier);
    QApplication::sendEvent(engine, &press);
    QKeyEvent release(QEvent::KeyRelease, k.key, Qt::NoModifier);
    QApplication::sendEvent(engine, &release);
    // Each press adds exactly one entry. The release adds none; it only ends the hold of the entry
    // already there.
    const std::vector<KeyEvent> log = LogOf(engine, ++count);
    ASSERT_EQ(log.size(), count) << k.key;
    EXPECT_EQ(log.back().virtual_key, k.vk) << k.key;
    EXPECT_EQ(log.back().character, 0) << k.key;
    EXPECT_GT(log.back().hold_us, 0) << k.key;
  }
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A");
  QApplication::sendEvent(engine, &a);
  QKeyEvent seven(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, "7");
  QApplication::sendEvent(engine, &seven);
  const std::vector<KeyEvent> log = LogOf(engine, count + 2);
  ASSERT_EQ(log.size(), count + 2);
  // The seven keys above fill entries 0 to 6, so this is entry 7. The event carried "A" with
  // Shift, and the log holds the lower-case letter.
  EXPECT_EQ(log[count].character, 'a');
  EXPECT_EQ(log[count + 1].character, '7');
  EXPECT_LE(log[count - 1].at_us, log[count].at_us);
}

TEST_F(EngineWindowTest, KeysReachTheKeyTest) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // "kSRTa": Space, Enter, Tab and the letter a, bits 1, 2, 4 and 8; the first reading that
  // is not 0 is kept in variable 1, and the script halts.
  AnswerDialogWith("#1 =@1,kSRTa {=@1,0 j1 } \\");
  engine->OnCommand(kCommandLoad);
  // Never released, so the key is still down whenever the script gets round to reading it.
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(engine, &tab);
  std::int32_t seen = 0;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    // Variable 1 counts only once the script has halted; until then the lambda reports 0 and the
    // wait goes on. Tab is the third key in the list, so its bit alone gives 4.
    engine->driver()->Inspect([&](const Playback& p) { seen = p.halted() ? p.variables()[1] : 0; });
    return seen != 0;
  }));
  EXPECT_EQ(seen, 4);
}

TEST_F(EngineWindowTest, ActivationReleasesKeysAndAnInactiveWindowTakesNone) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  AnswerDialogWith(kEndlessScript);
  engine->OnCommand(kCommandLoad);
  parent_->activateWindow();
  // The parent has to be active first, or there would be no change to inactive for the engine
  // window to notice.
  ASSERT_TRUE(ProcessEventsUntil([&] { return parent_->isActiveWindow(); }));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(engine, &press);
  ASSERT_EQ(LogOf(engine, 1).size(), 1u);

  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !parent_->isActiveWindow(); }));
  // Released at once, not held for as long as the window stays inactive.
  std::int64_t hold = 0;
  // The hold of a key that is still down grows with the clock, so two readings in a row that agree
  // mean it has ended.
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const std::vector<KeyEvent> log = engine->driver()->key_log();
    hold = log[0].hold_us;
    const std::vector<KeyEvent> again = engine->driver()->key_log();
    return again[0].hold_us == hold;  // no longer growing with the clock
  }));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(engine, &enter);
  // Expects the wait to run out: Space is already entry 0, and a second entry would mean that the
  // inactive window took Enter. The 200 keeps this wait short, as it lasts its full length when
  // all is well.
  EXPECT_FALSE(ProcessEventsUntil([&] { return engine->driver()->key_log().size() > 1; }, 200));

  parent_->activateWindow();
  ASSERT_TRUE(ProcessEventsUntil([&] { return parent_->isActiveWindow(); }));
  QApplication::sendEvent(engine, &enter);
  // Exactly two entries: the Enter sent while inactive was dropped, not kept back and logged after
  // activation.
  EXPECT_EQ(LogOf(engine, 2).size(), 2u);
}

TEST_F(EngineWindowTest, MouseButtonsGiveTheFocus) {
  auto* edit = new QLineEdit(parent_.get());
  edit->setGeometry(0, 0, 50, 20);
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  parent_->activateWindow();
  // A widget has the keyboard focus only while its window is active, so without this the focus
  // checks below would fail.
  ASSERT_TRUE(ProcessEventsUntil([&] { return parent_->isActiveWindow(); }));
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    // Takes the focus back on every round, so each button has to move it by itself. The press at
    // 300,300 lies well outside this 50x20 field.
    edit->setFocus();
    ASSERT_TRUE(edit->hasFocus());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(300, 300),
                      engine->mapToGlobal(QPointF(300, 300)), button, button, Qt::NoModifier);
    QApplication::sendEvent(engine, &press);
    EXPECT_TRUE(engine->hasFocus()) << button;
    EXPECT_TRUE(press.isAccepted());
  }
}

TEST_F(EngineWindowTest, TeardownStopsARunningPresentation) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  AnswerDialogWith("#1 b 0,0,9,9,1,0,0,0 j1 ");  // runs until stopped
  engine->OnCommand(kCommandLoad);
  EXPECT_TRUE(engine->playback()->running());
  // Waiting for a frame makes sure the run has really drawn and delivered something before the
  // window is destroyed. TearDown then finds parent_ already empty, which reset() accepts.
  ASSERT_TRUE(ProcessEventsUntil([&] { return engine->shown_frame() != nullptr; }));
  // Destroys the engine window while the run goes on: the driver's thread ends first.
  parent_.reset();
}

TEST_F(EngineWindowTest, SdlLeavesInterruptAndTerminateToTheProgram) {
  // REGISTERCLASS ran in SetUp; SDL's audio (which brings its event queue) starts afterwards.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
  for (int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    // A null new action only queries the current one. SDL by default puts its own handler on these
    // two signals when its events start, so SIG_DFL here means that it was told not to.
    ASSERT_EQ(sigaction(signal_number, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << signal_number;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

/// Each creation step that fails writes its message and leaves no window.
struct FaultCase {
  CreationStep step;
  // Compared byte for byte with what the log gained, so it includes the message's own line end.
  const char* message;
};

// EngineWindowTest is a plain fixture, so the parameter comes from WithParamInterface, not from
// TestWithParam, which would bring in a second ::testing::Test base.
class CreationFailure : public EngineWindowTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CreationFailure, LogsItsMessageInShiftJisAndCreatesNoWindow) {
  const FaultCase& c = GetParam();
  {
    // Text from before shows that messages are appended and do not replace the file. The inner
    // scope closes the stream, so this line is on disk before the first message is written.
    std::ofstream earlier("tolp.err", std::ios::binary);
    earlier << "earlier\n";
  }
  // The fault is tied to this parent and stays until it is set to kNone. Both calls below fail, so
  // the file holds the earlier line and then the message twice.
  SetCreationFault(parent_.get(), c.step);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_TRUE(parent_->findChildren<EngineWindow*>().isEmpty());
  EXPECT_EQ(testing::FileText("tolp.err"), std::string("earlier\n") + c.message + c.message);
  SetCreationFault(parent_.get(), CreationStep::kNone);
  // With the fault gone the same parent gets its window, so the two failures left nothing that
  // blocks a new try.
  EXPECT_NE(Create(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreationFailure,
    ::testing::Values(FaultCase{CreationStep::kWorkArea, kernel::kMsgWorkAreaAllocFailed},
                      FaultCase{CreationStep::kVideoOutput, kernel::kMsgDiveOpenFailed},
                      FaultCase{CreationStep::kImageBuffer, kernel::kMsgDiveImageBufferFailed},
                      FaultCase{CreationStep::kImageAccess, kernel::kMsgDiveAccessFailed},
                      FaultCase{CreationStep::kDrawEvent, kernel::kMsgDrawEventFailed},
                      FaultCase{CreationStep::kDriverThread, kernel::kMsgDrawThreadFailed}));

TEST_F(EngineWindowTest, ReadOnlyDirectoryLosesTheMessageOnly) {
  std::filesystem::permissions(
      dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SetCreationFault(parent_.get(), CreationStep::kDrawEvent);
  EXPECT_EQ(Create(), nullptr);
  // Write permission comes back before the check, so that the temporary directory can be cleaned
  // up whatever the outcome.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  // Root may write regardless of permission bits, so the log could exist then; only other users
  // can expect it to be absent.
  if (::geteuid() != 0) {
    EXPECT_FALSE(std::filesystem::exists("tolp.err"));
  }
}

}  // namespace
}  // namespace tolp::window
