// The player's controls in process, on Qt's offscreen platform: drop, command keys, pause and
// its mark, scaling modes, screenshots, failed loads, kept settings, the gain stage.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/beep.h"
#include "engine/platform/sdl_audio_device.h"
#include "engine/runtime/real_time_driver.h"
#include "engine/sound/null_audio_device.h"
#include "engine/window/engine_window.h"
#include "engine/window/exports.h"
#include "engine/window/player_settings.h"
#include "engine/window/popup_menu.h"
#include "engine/window/screenshot.h"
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

// Drives an engine window in process with synthetic key, drag and drop events, then checks the
// frame the window holds, the widget picture it paints and the settings it stores. The fixture has
// to reset the settings, install its devices and register the window class before a window is
// made. A typical test writes a script to a temporary file, loads it and runs the event loop until
// an expected pixel shows. Two of the tests also run the renderer as a separate process and
// compare PNG bytes, and those that depend on real delays leave the virtual clock out.
constexpr char kWhiteScript[] = "b 0,0,639,399,1,1,1,1 pal_15,15,15,15 \\";
// A red picture with a green square at 100-199.
constexpr char kStillScript[] =
    "pa _1,15,0,0\npa _2,0,15,0\nbox0,0,639,399,0,0,0,1\nbox100,100,199,199,0,0,1,0\n\\\n";

/// An engine window made through the entry points in a parent of 640 x 400, with the settings
/// reset to their defaults and a temporary current directory and pictures folder.
class PlayerTest : public ::testing::Test {
 protected:
  // The order matters: the QApplication has to exist before the parent widget is made, and
  // creating it points the settings at the test run's own folder before the defaults are written
  // there. Devices, clock and beeper are all in place before a test can call CreateShown.
  void SetUp() override {
    TestApp();
    PlayerSettings().Write();
    // Read before the change of directory, since TearDown goes back to it.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Screenshots land below this folder; the screenshot test looks for its file in pictures/Tolp.
    qputenv("XDG_PICTURES_DIR", QByteArray::fromStdString(dir_.File("pictures")));
    tolp::testing::Platform().SetAudioDevice(&audio_);
    // The flag is read here and not in the constructor, so a derived fixture can clear it in its
    // own constructor, which has run by the time SetUp is called.
    if (use_virtual_clock_) tolp::testing::Platform().SetClock(&clock_);
    ASSERT_NE(REGISTERCLASS(reinterpret_cast<std::intptr_t>(&TestApp())), 0);
    tolp::testing::Platform().SetBeeper(&beeper_);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 400);
  }

  // The parent goes first, while the devices, clock and beeper that the platform points at are
  // still installed. The pointers are then cleared because those objects are members of the
  // fixture and end with it. The file name asker is cleared as well, since a test's lambda may
  // refer to locals that no longer exist. Leaving the temporary directory comes before its owner
  // dir_ is destroyed.
  void TearDown() override {
    parent_.reset();
    SetFileNameAsker({});
    tolp::testing::Platform().SetBeeper(nullptr);
    tolp::testing::Platform().SetAudioDevice(nullptr);
    tolp::testing::Platform().SetClock(nullptr);
    std::filesystem::current_path(old_cwd_);
    qunsetenv("XDG_PICTURES_DIR");
    PlayerSettings().Write();
  }

  // Makes the engine window inside parent_ and waits until the parent is visible. Returns null
  // when the window could not be made, so callers assert on the result before using it. The
  // pointer is for use only: no test deletes it.
  EngineWindow* CreateShown() {
    const std::intptr_t handle =
        CREATEWINDOW(reinterpret_cast<std::intptr_t>(parent_.get()), 0, 0, 640, 400);
    // The handle is the address of the window object itself, carried as an integer, and zero means
    // failure.
    auto* engine = reinterpret_cast<EngineWindow*>(handle);
    if (!engine) return nullptr;
    parent_->show();
    ProcessEventsUntil([this] { return parent_->isVisible(); });
    return engine;
  }

  // Builds a presentation around the script and returns its full path. A second call with the same
  // name in one test overwrites the first file, so tests that need two at once pass names.
  std::string Write(const std::string& script, const std::string& name = "a.tlp") {
    const std::string path = dir_.File(name);
    testing::WriteFile(path, testing::PresentationBuilder().Script(script).Build());
    return path;
  }

  // Waits up to five seconds for a pixel of the 640 x 400 frame, given as 0xAARRGGBB: 0xff00ff00
  // is opaque green. It reads the frame and not the widget, so scaling and notes drawn over the
  // picture do not affect it. The null check is needed because there is no frame before the first
  // picture.
  static bool Shows(EngineWindow* engine, int x, int y, std::uint32_t pixel) {
    return ProcessEventsUntil([&] {
      const Frame* f = engine->shown_frame();
      return f && f->Row(y)[x] == pixel;
    });
  }

  // Sends a press and its release directly to the window. sendEvent returns only after the handler
  // has run, so a test can check the effect on the next line without running the event loop.
  static void Press(EngineWindow* engine, int key, Qt::KeyboardModifiers modifiers,
                    const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(engine, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(engine, &release);
  }

  // Has to be settled before SetUp; changing it inside a test body has no effect.
  bool use_virtual_clock_ = true;
  testing::TempDir dir_;
  std::filesystem::path old_cwd_;
  sound::NullAudioDevice audio_;
  kernel::VirtualClock clock_;  // the settle time after opening sound takes no wall time
  RecordingBeeper beeper_;
  std::unique_ptr<QWidget> parent_;
};

// Packs the paths as local file URLs, as a file manager's drag does; no paths give an empty URL
// list. The drag events keep only a raw pointer to the result, so the caller must hold it until
// they have been delivered.
std::unique_ptr<QMimeData> FileDrag(const std::vector<std::string>& paths) {
  auto mime = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const std::string& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
  mime->setUrls(urls);
  return mime;
}

TEST_F(PlayerTest, ADroppedPresentationLoadsAsTheMenusLoadDoes) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // The upper-case extension checks that the file type is recognised whatever its case.
  const std::string path = Write(kWhiteScript, "dropped.TLP");
  const std::string other = dir_.File("notes.txt");
  testing::WriteFile(other, testing::Bytes{'x'});
  // What is not one presentation file is refused at the door.
  for (const auto& paths : std::vector<std::vector<std::string>>{{other}, {path, path}, {}}) {
    const auto mime = FileDrag(paths);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(engine, &enter);
    // Drop events start out ignored, so an accepted one means that a handler took it.
    EXPECT_FALSE(enter.isAccepted()) << paths.size();
  }
  const auto mime = FileDrag({path});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  // Qt hands a drop to the widget that accepted the drag's entry, so this event must come before
  // the drop.
  QApplication::sendEvent(engine, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(engine, &drop);
  EXPECT_TRUE(drop.isAccepted());
  // Checked without running the event loop: the file is loaded inside the drop handler. Only the
  // first picture below needs waiting for.
  EXPECT_EQ(TestWorkArea(*engine->playback()).file.file_name, path);
  EXPECT_TRUE(Shows(engine, 320, 200, 0xffffffffu));
  EXPECT_EQ(PlayerSettings::Read().recent_files.value(0), QString::fromStdString(path));
}

// A file given on the command line (the player's LOADFILE) is recorded as one chosen from the
// dialog, by its whole path, and the menu then offers it.
TEST_F(PlayerTest, AFileOpenedFromTheCommandLineBecomesARecentFile) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // Written to the temporary directory, which SetUp made the current one, so the bare name given
  // to LOADFILE resolves to it.
  Write(kWhiteScript, "given.tlp");
  char reason[256] = {};
  // Relative to the working directory, as a user types it.
  ASSERT_EQ(LOADFILE(reinterpret_cast<std::intptr_t>(engine), "given.tlp", reason, sizeof reason),
            1)
      << reason;
  const QString whole =
      QFileInfo(QString::fromStdString(dir_.File("given.tlp"))).absoluteFilePath();
  EXPECT_EQ(PlayerSettings::Read().recent_files, QStringList{whole});
  // A file that does not load is not recorded.
  EXPECT_EQ(LOADFILE(reinterpret_cast<std::intptr_t>(engine), "missing.tlp", reason, sizeof reason),
            0);
  // The failed load neither adds an entry nor disturbs the one already kept.
  EXPECT_EQ(PlayerSettings::Read().recent_files, QStringList{whole});
  Press(engine, Qt::Key_F12, Qt::NoModifier);
  QMenu* menu = engine->settings_menu();
  ASSERT_NE(menu, nullptr);
  QMenu* recent = menu->findChild<QMenu*>(QStringLiteral("recent"));
  ASSERT_NE(recent, nullptr);
  EXPECT_TRUE(recent->isEnabled());
  ASSERT_EQ(recent->actions().size(), 1);
  // The menu shows the bare file name although the settings keep the whole path.
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("given.tlp"));
  menu->hide();
}

// Sends command keys that must leave the driver's key log empty, then script keys that must appear
// in it in order. Pause sits between the two halves: it has to be lifted before the second half,
// or those keys would be dropped.
TEST_F(PlayerTest, CommandKeysNeverReachTheScriptAndScriptKeysStillDo) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->LoadAndReport(Write("tc #1 t1c j1 ")), 1);
  auto log_of = [&](std::size_t count) {
    std::vector<KeyEvent> log;
    // Waits for the log to reach the count, but returns whatever is there when the time is up, so
    // the callers check the size themselves. Expecting an empty log with a count of 1 therefore
    // takes the full five seconds.
    ProcessEventsUntil(
        [&] {
          log = engine->driver()->key_log();
          return log.size() >= count;
        },
        count == 0 ? 300 : 5000);
    return log;
  };
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
  } commands[] = {{Qt::Key_A, Qt::ControlModifier},
                  {Qt::Key_A, Qt::AltModifier},
                  {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
                  {Qt::Key_7, Qt::ControlModifier},
                  {Qt::Key_3, Qt::AltModifier},
                  {Qt::Key_P, Qt::ControlModifier},
                  {Qt::Key_M, Qt::ControlModifier},
                  {Qt::Key_M, Qt::ControlModifier},
                  {Qt::Key_S, Qt::ControlModifier},
                  {Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier}};
  // Each command also carries the text "x", so a window that went by the text alone would log a
  // character here. Ctrl+M is in the list twice and leaves the sound as it was; Ctrl+P is there
  // once and leaves the run paused.
  for (const auto& c : commands) Press(engine, c.key, c.modifiers, QStringLiteral("x"));
  EXPECT_EQ(log_of(1).size(), 0u);
  // Ctrl+P paused the run (keys pressed while paused are dropped): go on.
  ASSERT_TRUE(engine->paused());
  engine->TogglePause();

  // Plain letters and digits are typed; Space and the function keys read down with Ctrl held.
  Press(engine, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
  // The event's text is "$", yet the log must hold '4': the key counts, not the shifted character.
  Press(engine, Qt::Key_4, Qt::ShiftModifier, QStringLiteral("$"));
  for (int key : {int(Qt::Key_Space), int(Qt::Key_F2)}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(engine, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QApplication::sendEvent(engine, &release);
  }
  const std::vector<KeyEvent> log = log_of(4);
  // Four presses and four releases make four entries, so a release adds none of its own.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].character, 'q');
  EXPECT_EQ(log[1].character, '4');
  EXPECT_EQ(log[2].virtual_key, kernel::kVkSpace);
  EXPECT_EQ(log[3].virtual_key, kernel::kVkF1 + 1);
  // Ctrl+Q is the exit: the frame closes.
  Press(engine, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(parent_->isVisible());
}

TEST_F(PlayerTest, ScalingVolumeAndMuteFollowTheirKeysAndAreKept) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->scaling(), ScalingMode::kStretch);
  EXPECT_EQ(engine->volume(), kVolumeMax);
  Press(engine, Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(engine->scaling(), ScalingMode::kFourByThree);
  Press(engine, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(engine->scaling(), ScalingMode::kSquarePixels);
  // Three steps down and one up end two below the maximum, which shows that one press is one step.
  for (int i = 0; i < 3; ++i) Press(engine, Qt::Key_Down, Qt::ControlModifier);
  Press(engine, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(engine->volume(), kVolumeMax - 2);
  // More presses than there are steps left, to check that the volume stops at 0 and does not go
  // negative. The single step up that follows then gives exactly 1, the value expected from the
  // settings below.
  for (int i = 0; i < 20; ++i) Press(engine, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(engine->volume(), 0);
  Press(engine, Qt::Key_Up, Qt::ControlModifier);
  Press(engine, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(engine->muted());

  // A new run finds them as they were left.
  const PlayerSettings kept = PlayerSettings::Read();
  // The first window still exists at this point, so the settings are stored when they change and
  // not when the window closes. Muting keeps the volume at 1 beside the flag instead of replacing
  // it with 0.
  EXPECT_EQ(kept.scaling, ScalingMode::kSquarePixels);
  EXPECT_EQ(kept.volume, 1);
  EXPECT_TRUE(kept.muted);
  // Replacing the parent ends the first window, and the next one has to take its state from the
  // stored settings.
  parent_ = std::make_unique<QWidget>();
  EngineWindow* again = CreateShown();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->scaling(), ScalingMode::kSquarePixels);
  EXPECT_EQ(again->volume(), 1);
  EXPECT_TRUE(again->muted());
}

TEST_F(PlayerTest, PauseKeepsThePictureAndDrawsItsMarkOutsideTheFrame) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->LoadAndReport(Write(kWhiteScript)), 1);
  ASSERT_TRUE(Shows(engine, 320, 200, 0xffffffffu));
  const std::vector<std::uint32_t> before = engine->shown_frame()->pixels;
  auto mark_pixels = [&] {
    // Dark pixels in the top right corner, where the mark goes.
    const QImage shot = engine->grab().toImage();
    int dark = 0;
    for (int y = 0; y < 50; ++y) {
      // The picture is plain white and shown at its own size, so a pixel with a grey value below
      // 128 in this 140 x 50 corner can only come from the mark.
      for (int x = 640 - 140; x < 640; ++x) dark += qGray(shot.pixel(x, y)) < 128;
    }
    return dark;
  };
  EXPECT_EQ(mark_pixels(), 0);
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Pause, Qt::NoModifier}, std::pair{Qt::Key_P, Qt::ControlModifier}}) {
    Press(engine, key, modifiers);
    EXPECT_TRUE(engine->paused());
    // The window's flag and the driver's are checked separately: the mark alone would not prove
    // that the run has stopped.
    EXPECT_TRUE(engine->driver()->paused());
    EXPECT_GT(mark_pixels(), 100);
    EXPECT_EQ(engine->shown_frame()->pixels, before);  // the mark is no part of the frame
    Press(engine, key, modifiers);
    EXPECT_FALSE(engine->paused());
    EXPECT_EQ(mark_pixels(), 0);
  }
}

TEST_F(PlayerTest, ScalingModesShowTheFrameInTheirViewportWithBlackBars) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->LoadAndReport(Write(kWhiteScript)), 1);
  ASSERT_TRUE(Shows(engine, 320, 200, 0xffffffffu));
  // The white rectangles follow from the mode. Square pixels in 800 x 800 scale by min(800/640,
  // 800/400) = 1.25, giving 800 x 500 with (800 - 500) / 2 = 150 rows above. Four by three in 640
  // x 400 is 400 * 4 / 3 = 533 wide, with (640 - 533) / 2 = 53 columns on the left. A whole
  // multiple in 1400 x 900 takes the factor 2, the largest that fits both ways, giving 1280 x 800
  // at 60,50.
  const struct {
    ScalingMode mode;
    QSize window;
    QRect white;
  } cases[] = {
      {ScalingMode::kStretch, {1000, 700}, {0, 0, 1000, 700}},
      {ScalingMode::kSquarePixels, {1000, 400}, {180, 0, 640, 400}},
      {ScalingMode::kSquarePixels, {800, 800}, {0, 150, 800, 500}},
      {ScalingMode::kFourByThree, {640, 400}, {53, 0, 533, 400}},
      {ScalingMode::kFourByThree, {1280, 1024}, {0, 32, 1280, 960}},
      {ScalingMode::kWholeMultiple, {1400, 900}, {60, 50, 1280, 800}},
      {ScalingMode::kWholeMultiple, {700, 500}, {30, 50, 640, 400}},
  };
  for (const auto& c : cases) {
    parent_->resize(c.window);
    engine->resize(c.window);
    engine->SetScaling(c.mode);
    const QImage shot = engine->grab().toImage();
    // The expected rectangles are in window pixels, so they mean nothing if the grabbed picture
    // has another size.
    ASSERT_EQ(shot.size(), c.window);
    // The white area's bounding box is the viewport; everything else is black.
    QRect white;
    bool other = false;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y) & 0xffffff;
        if (p == 0xffffff) {
          // Uniting with an empty rectangle gives the pixel's own, so the box starts at the first
          // white pixel and grows from there.
          white |= QRect(x, y, 1, 1);
        } else if (p != 0) {
          // Any third colour would mean that the edge was blended or that something else was
          // drawn.
          other = true;
        }
      }
    }
    EXPECT_EQ(white, c.white) << int(c.mode) << " " << c.window.width() << "x" << c.window.height();
    EXPECT_FALSE(other);
  }
}

TEST_F(PlayerTest, ChangedRowsRepaintOnlyTheirBandOfTheViewport) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  parent_->resize(1000, 800);
  engine->resize(1000, 800);
  engine->SetScaling(ScalingMode::kSquarePixels);  // viewport 0,87 1000x625
  testing::PaintRecorder recorder(engine);
  // A column of rows 160-175 in blue once Space is down.
  ASSERT_EQ(
      engine->LoadAndReport(Write("pa _1,0,0,15 #1 =@3,kS {=@3,0 j1 } box7,160,7,175,0,0,0,1 \\")),
      1);
  // The first picture has to be painted before the recorder is cleared. Otherwise its full repaint
  // would count as the answer to the key and the region would cover the whole viewport.
  ASSERT_TRUE(ProcessEventsUntil([&] { return engine->shown_frame() != nullptr; }));
  ProcessEventsUntil([&] { return recorder.paints > 0; });
  recorder.region = QRegion();
  recorder.paints = 0;
  // Only the press is sent, so Space stays down for the script to see.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(engine, &press);
  ASSERT_TRUE(ProcessEventsUntil([&] { return recorder.paints > 0; }));
  // Rows 160-175 of 400 in a viewport of 625 rows from row 87: window rows 337-361.
  EXPECT_EQ(recorder.region.boundingRect(), QRect(0, 87 + 250, 1000, 25));
  // Window column 12 is 12 / 1.5625 = 7.68, so it shows frame column 7, and 255 / 1.5625 = 163.2
  // lies within rows 160-175.
  EXPECT_EQ(engine->grab().toImage().pixel(12, 87 + 255), qRgb(0, 0, 255));
  // The recorder is a local object and must be detached before it goes out of scope.
  engine->removeEventFilter(&recorder);
}

TEST_F(PlayerTest, ScreenshotIsTheRenderersPictureOfTheSameMoment) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  const std::string file = Write(kStillScript);
  ASSERT_EQ(engine->LoadAndReport(file), 1);
  ASSERT_TRUE(Shows(engine, 150, 150, 0xff00ff00u));
  const QDateTime before = QDateTime::currentDateTime();
  Press(engine, Qt::Key_S, Qt::ControlModifier);
  const QString note = engine->note();
  ASSERT_TRUE(note.startsWith(QStringLiteral("Saved "))) << note.toStdString();
  // Skips the six characters of "Saved ", which leaves the path.
  const QString path = note.mid(6);
  EXPECT_TRUE(path.startsWith(QString::fromStdString(dir_.File("pictures/Tolp/tolp-"))));
  const QString name = path.section(QLatin1Char('/'), -1);
  // The name is made from the time in seconds, and the clock may pass into the next second between
  // taking the time and pressing the key.
  EXPECT_TRUE(name == ScreenshotFileName(before) || name == ScreenshotFileName(before.addSecs(1)))
      << name.toStdString();

  const std::string rendered = dir_.File("rendered.png");
  // The picture does not change, so the renderer can be asked for a fixed time instead of the
  // screenshot's own.
  const std::string command =
      std::string(TOLP_BUILD_DIR) + "/tolp render " + file + " -o " + rendered + " --at 1 --quiet";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string expected = testing::FileText(rendered);
  // Without this, two empty results would compare as equal.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(testing::FileText(path.toStdString()), expected);
}

TEST_F(PlayerTest, AFailedLoadAfterAPlayingPresentationBeepsAndShowsWhy) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->LoadAndReport(Write(kWhiteScript)), 1);
  ASSERT_TRUE(Shows(engine, 320, 200, 0xffffffffu));
  const std::string damaged = dir_.File("damaged.tlp");
  testing::Bytes bytes = testing::PresentationBuilder().Script(kWhiteScript).Build();
  // A third of the file is left, so the load fails partway through.
  bytes.resize(bytes.size() / 3);
  testing::WriteFile(damaged, bytes);
  // Stands in for the file dialog: it fills in the path and returns true, as if the user had
  // chosen a file.
  SetFileNameAsker([&](QWidget*, const QString&, std::string& out) {
    out = damaged;
    return true;
  });
  QElapsedTimer shown;
  // Started before the key is pressed, so the measured time cannot be shorter than the time the
  // note was really up.
  shown.start();
  Press(engine, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(beeper_.count(), 1u);
  const QString note = engine->note();
  EXPECT_TRUE(note.startsWith(QStringLiteral("damaged.tlp could not be loaded")))
      << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("(at offset "))) << note.toStdString();
  // The note is drawn over the last frame, which stays.
  EXPECT_EQ(engine->shown_frame()->Row(200)[320], 0xffffffffu);
  EXPECT_NE(engine->grab().toImage(), QImage());
  // The last directory of the dialog is kept.
  EXPECT_EQ(PlayerSettings::Read().last_directory, QString::fromStdString(dir_.path()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return engine->note().isEmpty(); }, 8000));
  // The slack of 100 ms allows for Qt's coarse timers, which may fire a little early.
  EXPECT_GE(shown.elapsed(), EngineWindow::kLoadNoteMs - 100);
  // A re-run of a file that broke meanwhile beeps too.
  Press(engine, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(beeper_.count(), 2u);
}

TEST_F(PlayerTest, RecentFilesKeepEightAndAMissingOneIsDroppedWithANote) {
  QStringList list;
  // New entries go to the front and the list is cut at eight, so /f9 down to /f2 remain. Adding
  // /f5 again moves it to the front without making a second entry or pushing another one out.
  for (int i = 0; i < 10; ++i) AddRecentFile(list, QStringLiteral("/f%1.tlp").arg(i));
  AddRecentFile(list, QStringLiteral("/f5.tlp"));
  const QStringList expected{"/f5.tlp", "/f9.tlp", "/f8.tlp", "/f7.tlp",
                             "/f6.tlp", "/f4.tlp", "/f3.tlp", "/f2.tlp"};
  EXPECT_EQ(list, expected);

  PlayerSettings s;
  s.recent_files = {QString::fromStdString(dir_.File("gone.tlp")),
                    QString::fromStdString(Write(kWhiteScript))};
  // Stored before the window is made, so the window starts with this list.
  s.Write();
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  Press(engine, Qt::Key_F12, Qt::NoModifier);
  QMenu* menu = engine->settings_menu();
  ASSERT_NE(menu, nullptr);
  QMenu* recent = menu->findChild<QMenu*>(QStringLiteral("recent"));
  ASSERT_NE(recent, nullptr);
  ASSERT_EQ(recent->actions().size(), 2);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("gone.tlp"));
  // Choosing the missing file removes that entry alone and keeps the one whose file exists.
  recent->actions()[0]->trigger();
  EXPECT_TRUE(engine->note().contains(QStringLiteral("no longer exists")))
      << engine->note().toStdString();
  EXPECT_EQ(PlayerSettings::Read().recent_files, QStringList{s.recent_files[1]});
  menu->hide();
  // The scaling modes and About are there too.
  QStringList data;
  for (QAction* a : menu->actions()) data << a->data().toString();
  EXPECT_TRUE(data.contains(QStringLiteral("scaling:4")));
  EXPECT_TRUE(data.contains(QStringLiteral("about")));
}

TEST_F(PlayerTest, TheGainStageScalesTheMixedSignalOnly) {
  EXPECT_EQ(GainOfVolume(kVolumeMax, false), sound::SdlAudioDevice::kUnityGain);
  // Half the volume gives a quarter of the gain: the gain follows the square of the volume.
  EXPECT_EQ(GainOfVolume(kVolumeMax / 2, false), sound::SdlAudioDevice::kUnityGain / 4);
  EXPECT_EQ(GainOfVolume(0, false), 0);
  EXPECT_EQ(GainOfVolume(kVolumeMax, true), 0);
  std::vector<std::int16_t> samples{0, 1000, -1000, 32767, -32768};
  const std::vector<std::int16_t> mixed = samples;
  // Gain works on the samples in place, and each call below starts from the result of the one
  // before. Unity has to leave even the two extreme values untouched.
  sound::SdlAudioDevice::ApplyGain(samples.data(), samples.size(),
                                   sound::SdlAudioDevice::kUnityGain);
  EXPECT_EQ(samples, mixed);
  // This is half of unity: 32767 becomes 16383, with the fraction dropped, and -32768 becomes
  // -16384.
  sound::SdlAudioDevice::ApplyGain(samples.data(), samples.size(), 1 << 15);
  EXPECT_EQ(samples, (std::vector<std::int16_t>{0, 500, -500, 16383, -16384}));
  sound::SdlAudioDevice::ApplyGain(samples.data(), samples.size(), 0);
  EXPECT_EQ(samples, (std::vector<std::int16_t>(5, 0)));
}

// Keeps the platform on its own clock, so that the delay before the start and the times of the
// keys pass in real time.
class PlayerOnTheRealClockTest : public PlayerTest {
 protected:
  PlayerOnTheRealClockTest() { use_virtual_clock_ = false; }
};

TEST_F(PlayerOnTheRealClockTest, TheWindowAnswersDuringTheSecondBeforeTheStart) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  const std::string file = Write(kWhiteScript);
  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(engine->LoadAndReport(file), 1);
  const qint64 load_ms = timer.elapsed();
  EXPECT_LT(load_ms, 500);  // the settling second is not spent here
  bool answered = false;
  // Fires 20 ms into the wait and records whether the frame is still missing, which can only
  // happen if events are handled while the start is pending.
  QTimer::singleShot(20, engine, [&] { answered = !engine->shown_frame(); });
  ASSERT_TRUE(Shows(engine, 320, 200, 0xffffffffu));
  EXPECT_TRUE(answered);  // the event loop ran while the start was pending
  // Counted from before the load; 100 ms of the second are left as a margin.
  EXPECT_GE(timer.elapsed(), 900);
}

TEST_F(PlayerOnTheRealClockTest, ALoadDuringThePendingStartCancelsIt) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->LoadAndReport(Write(kWhiteScript, "white.tlp")), 1);
  // No events are processed between the two loads, so the first presentation is still waiting to
  // start when the second arrives.
  ASSERT_EQ(engine->LoadAndReport(Write(kStillScript, "still.tlp")), 1);
  ASSERT_TRUE(Shows(engine, 150, 150, 0xff00ff00u));
  // This point lies outside the green square and shows the red background.
  EXPECT_EQ(engine->shown_frame()->Row(10)[10], 0xffff0000u);
  // No white frame came first: the first run never started.
  EXPECT_FALSE(
      ProcessEventsUntil([&] { return engine->shown_frame()->Row(10)[10] == 0xffffffffu; }, 300));
}

// A session on the desktop player: keys pressed in the window, three screenshots. The key log
// the driver kept, given to the renderer, gives the very pictures of the screenshots (the
// same PNG bytes) at the times of their frames: the player and the renderer run one machine.
TEST_F(PlayerOnTheRealClockTest, ItsKeyLogReplaysInTheRendererToItsScreenshots) {
  EngineWindow* engine = CreateShown();
  ASSERT_NE(engine, nullptr);
  // Every hundredth: a column at x = the count, as long as the hundredths Space was seen down
  // (from row 0) and Enter (from row 200); a typed "a" turns the palette's entry 1 green.
  const std::string file = dir_.File("keys.tlp");
  testing::WriteFile(file,
                     testing::PresentationBuilder()
                         .TimeScale("100")
                         .Script("pa _1,15,0,0 pa _2,0,0,15 tc [250 +@1,1 =@3,kS +@4,@3 =@5,kR "
                                 "+@6,@5 =@7,@6 +@7,200 =@8,ka {>@8,0 pa _1,0,15,0 } "
                                 "box@1,0,@1,@4,0,0,0,1 box@1,200,@1,@7,0,0,0,2 t1c ] \\")
                         .Build());
  ASSERT_EQ(engine->LoadAndReport(file), 1);
  // Keys are sent only once the run has produced a picture, so their times fall within it.
  ASSERT_TRUE(ProcessEventsUntil([&] { return engine->shown_frame() != nullptr; }));
  // The condition never holds, so this runs the event loop for the whole time given and the
  // presentation goes on meanwhile.
  auto wait = [](int ms) { ProcessEventsUntil([] { return false; }, ms); };
  // Sends one half of a keystroke, unlike Press, so that a key can be held for a measured time and
  // keys can overlap.
  auto key = [&](int qt_key, bool down, const QString& text = {}) {
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, qt_key, Qt::NoModifier, text);
    QApplication::sendEvent(engine, &e);
  };
  struct Shot {
    std::string png;
    std::int64_t at_us;
  };
  std::vector<Shot> shots;
  auto screenshot = [&] {
    const QString path = engine->TakeScreenshot();
    ASSERT_FALSE(path.isEmpty());
    // No events run between taking the picture and reading the frame's time, so both belong to the
    // same frame. A failed assertion leaves only this lambda, which is why the number of shots is
    // checked again later.
    shots.push_back({testing::FileText(path.toStdString()), engine->shown_frame()->at_us});
  };
  wait(300);
  key(Qt::Key_Space, true);
  wait(250);
  key(Qt::Key_Space, false);
  wait(100);
  screenshot();
  key(Qt::Key_Return, true);
  wait(150);
  // Typed while Enter is still held, so the log has to keep overlapping keys apart.
  key(Qt::Key_A, true, QStringLiteral("a"));
  key(Qt::Key_Return, false);
  wait(200);
  screenshot();
  key(Qt::Key_Space, true);
  wait(120);
  key(Qt::Key_Space, false);
  // The last screenshot is taken after the script has halted, when its picture is final.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        bool halted = false;
        engine->driver()->Inspect([&](const Playback& p) { halted = p.halted(); });
        return halted;
      },
      10000));
  wait(200);
  screenshot();
  ASSERT_EQ(shots.size(), 3u);

  const std::vector<KeyEvent> log = engine->driver()->key_log();
  // One entry for each press: Space, Enter, "a" and Space again. The hold time is part of the
  // entry.
  ASSERT_EQ(log.size(), 4u);
  std::string keys;
  for (const KeyEvent& k : log) {
    char text[96];
    // Times are kept in microseconds and passed in seconds; six decimals keep them exact, so
    // 550000 becomes 0.550000.
    std::snprintf(text, sizeof text, " --key %.6f:%s:%.6f", double(k.at_us) / 1e6,
                  KeyEventName(k).c_str(), double(k.hold_us) / 1e6);
    keys += text;
  }
  for (std::size_t i = 0; i < shots.size(); ++i) {
    SCOPED_TRACE("screenshot " + std::to_string(i + 1));
    const std::string rendered = dir_.File("rendered" + std::to_string(i) + ".png");
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", double(shots[i].at_us) / 1e6);
    // Each picture is rendered at its own frame's time but with the complete key log, including
    // keys pressed after that moment.
    const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp render " + file + " -o " +
                                rendered + " --at " + at + keys + " --quiet";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string expected = testing::FileText(rendered);
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE so that a failure prints the command to repeat and not the PNG
    // bytes.
    EXPECT_TRUE(shots[i].png == expected) << command;
  }
  // The three pictures have to differ, or the matches above could come from a picture that never
  // changed.
  EXPECT_NE(shots[0].png, shots[1].png);
  EXPECT_NE(shots[1].png, shots[2].png);
  // The keys are in the pictures: without them the last one is another.
  char at[32];
  std::snprintf(at, sizeof at, "%.6f", double(shots[2].at_us) / 1e6);
  const std::string keyless = dir_.File("keyless.png");
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp render " + file + " -o " +
                              keyless + " --at " + at + " --quiet";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(testing::FileText(keyless), shots[2].png);
}

}  // namespace
}  // namespace tolp::window
