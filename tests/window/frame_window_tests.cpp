// The host's frame window around the engine window: title, client, icon, sizes, full screen,
// and the order of the calls into the engine library.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QWindow>
#include <string>

#include "engine/kernel/audio_device.h"
#include "engine/kernel/clock.h"
#include "engine/sound/null_audio_device.h"
#include "engine/window/engine_window.h"
#include "host/frame_window.h"
#include "host/player.h"
#include "tests/support/playback_access.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/test_platform.h"
#include "tests/window/qt_test_app.h"

namespace tolp::host {
namespace {

using testing::ProcessEventsUntil;
using testing::TestApp;

// The three entry points go in the order register, create, set parameters. Their signatures all
// differ, so swapping two of them does not compile.
EngineEntries RealEntries() { return EngineEntries{&REGISTERCLASS, &CREATEWINDOW, &SETPARAM}; }

// A test's frames are locals of its body, so they are destroyed before TearDown runs, while the
// audio device is still set.
class FrameWindowTest : public ::testing::Test {
 protected:
  // The application comes first because Qt needs one before any widget is made. Registration takes
  // its address as a plain integer.
  void SetUp() override {
    TestApp();
    tolp::testing::Platform().SetAudioDevice(&audio_);
    REGISTERCLASS(reinterpret_cast<std::intptr_t>(&TestApp()));
  }
  // Clears the platform's pointer before audio_ is destroyed with the fixture; otherwise it would
  // dangle into the next test.
  void TearDown() override { tolp::testing::Platform().SetAudioDevice(nullptr); }
  sound::NullAudioDevice audio_;
};

TEST_F(FrameWindowTest, HasItsTitleIconAndA640By400ClientWithTheEngineWindow) {
  FrameWindow frame(RealEntries(), false);
  frame.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame.isVisible(); }));
  EXPECT_EQ(frame.windowTitle(), QString::fromLatin1("Tolp Version 1.00.03"));
  EXPECT_TRUE(frame.windowIcon().availableSizes().contains(QSize(40, 40)));
  ClientWindow* client = frame.client();
  // The client's object name carries 1.00.01 while the title says 1.00.03, so one string cannot
  // stand in for the other.
  EXPECT_EQ(client->objectName(), QString::fromLatin1("TolpVersion1.00.01"));
  EXPECT_EQ(client->size(), QSize(640, 400));
  // The engine window travels as an integer handle that is really a widget pointer; 0 means there
  // is none, hence the check before use.
  auto* engine = reinterpret_cast<window::EngineWindow*>(client->engine_window());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->parentWidget(), client);
  EXPECT_EQ(engine->geometry(), QRect(0, 0, 640, 400));

  // The engine window keeps its place and takes the client's new size.
  frame.resize(900, 500);
  // A resize may take effect through later events, so the loop has to run before the sizes are
  // compared.
  ASSERT_TRUE(ProcessEventsUntil([&] { return client->size() == QSize(900, 500); }));
  EXPECT_EQ(engine->geometry(), QRect(0, 0, 900, 500));
}

// Sends the keys to the native window, not to a widget. windowHandle() is null until that window
// exists, so callers wait for it first. sendEvent delivers before it returns, so the new state can
// be checked at once.
void PressAltHome(FrameWindow& frame) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Home, Qt::AltModifier);
  QApplication::sendEvent(frame.windowHandle(), &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Home, Qt::AltModifier);
  QApplication::sendEvent(frame.windowHandle(), &release);
}

// The constructor's second argument turns Alt+Home on. The frame's own flag and Qt's window state
// are both checked, so they cannot drift apart unnoticed.
TEST_F(FrameWindowTest, AltHomeSwitchesFullScreenOnlyWhenAskedFor) {
  FrameWindow plain(RealEntries(), false);
  plain.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return plain.windowHandle() != nullptr; }));
  PressAltHome(plain);
  EXPECT_FALSE(plain.full_screen());
  EXPECT_FALSE(plain.isFullScreen());

  FrameWindow frame(RealEntries(), true);
  frame.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame.windowHandle() != nullptr; }));
  PressAltHome(frame);
  EXPECT_TRUE(frame.full_screen());
  EXPECT_TRUE(frame.isFullScreen());
  // Home alone does nothing.
  QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
  QApplication::sendEvent(frame.windowHandle(), &home);
  EXPECT_TRUE(frame.full_screen());
  PressAltHome(frame);
  EXPECT_FALSE(frame.full_screen());
  EXPECT_FALSE(frame.isFullScreen());
}

TEST_F(FrameWindowTest, F11EscAndAltHomeShareOneFullScreenState) {
  FrameWindow frame(RealEntries(), true);
  frame.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return frame.windowHandle() != nullptr; }));
  auto* engine = reinterpret_cast<QWidget*>(frame.client()->engine_window());
  ASSERT_NE(engine, nullptr);
  // F11 and Esc go to the engine widget, while Alt+Home goes to the frame's native window, so the
  // test covers two routes into one state.
  auto press = [engine](int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(engine, &e);
  };
  press(Qt::Key_F11);
  EXPECT_TRUE(frame.full_screen());
  PressAltHome(frame);  // Alt+Home leaves what F11 entered
  EXPECT_FALSE(frame.full_screen());
  PressAltHome(frame);
  EXPECT_TRUE(frame.full_screen());
  press(Qt::Key_Escape);  // and Esc what Alt+Home entered
  EXPECT_FALSE(frame.full_screen());
  // Already in a window, Esc must leave it so: it is no toggle like F11.
  press(Qt::Key_Escape);
  EXPECT_FALSE(frame.full_screen());
  // F11 needs no "-": it works in a frame without Alt+Home too.
  FrameWindow plain(RealEntries(), false);
  plain.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return plain.windowHandle() != nullptr; }));
  auto* plain_engine = reinterpret_cast<QWidget*>(plain.client()->engine_window());
  QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(plain_engine, &f11);
  EXPECT_TRUE(plain.full_screen());
}

// A global, because the entries are plain function pointers and a capturing lambda cannot become
// one. Each run clears it first.
std::string g_calls;
// The comma operator appends the letter, then returns 1.
std::intptr_t RecordRegister(std::intptr_t) { return g_calls += 'R', 1; }
// Checks the rectangle asked for, then returns 0 as a failed creation does, so the frame ends up
// with no engine window.
std::intptr_t RecordCreate(std::intptr_t, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) {
  g_calls += 'C';
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 400);
  return 0;
}
std::intptr_t RecordSetParam(const std::intptr_t*) { return g_calls += 'S', 1; }

TEST_F(FrameWindowTest, CallsTheEngineInOrderAndSetParamOnlyWithOptions) {
  const EngineEntries entries{&RecordRegister, &RecordCreate, &RecordSetParam};
  int argc = 1;
  char name[] = "tolp2";
  char* argv[] = {name, nullptr};
  const std::intptr_t options[256] = {};
  int shown = 0;
  // Gets the engine handle, counts the call and returns false, which the runs below turn into
  // kPlayLoadFailed.
  auto stop = [&shown](std::intptr_t engine) {
    EXPECT_EQ(engine, 0);  // the engine could not create its window: the frame has none
    ++shown;
    return false;
  };
  g_calls.clear();
  EXPECT_EQ(RunFrame(argc, argv, entries, options, stop), kPlayLoadFailed);
  // Parameters are set between registration and creation. A non-null options pointer brings the S;
  // with nullptr the record is just "RC".
  EXPECT_EQ(g_calls, "RSC");
  g_calls.clear();
  EXPECT_EQ(RunFrame(argc, argv, entries, nullptr, stop), kPlayLoadFailed);
  EXPECT_EQ(g_calls, "RC");
  // One callback for each of the two runs, even though creation failed.
  EXPECT_EQ(shown, 2);
}

TEST_F(FrameWindowTest, PlayFileReportsAFileThatDoesNotLoad) {
  testing::TempDir dir;
  const std::string bad = dir.File("bad.tlp");
  ASSERT_TRUE(testing::WriteFile(bad, testing::Bytes{'T', 'L', 'P'}));
  // Two ways to fail: a path that does not exist, and a file that ends after three bytes.
  for (const std::string& file : {std::string("/nonexistent/none.tlp"), bad}) {
    EXPECT_EQ(PlayFile(RealEntries(), &LOADFILE, file, nullptr), kPlayLoadFailed) << file;
  }
}

TEST_F(FrameWindowTest, LoadFileGivesTheReasonAndRunsAGoodFile) {
  // The load returns at once: the second after sound opens passes on the interpreter thread.
  FrameWindow frame(RealEntries(), false);
  const std::intptr_t engine = frame.client()->engine_window();
  ASSERT_NE(engine, 0);
  testing::TempDir dir;
  const std::string bad = dir.File("short.tlp");
  ASSERT_TRUE(testing::WriteFile(bad, testing::Bytes{'T', 'L', 'P'}));
  char reason[256] = {};
  // Failure returns 0 and writes a text into the caller's buffer; for this cut-off file it
  // mentions an offset.
  EXPECT_EQ(LOADFILE(engine, bad.c_str(), reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason).find("offset"), std::string::npos) << reason;
  // A window that does not exist, and a buffer too small for the reason.
  char tiny[4] = {'x', 'x', 'x', 'x'};
  // With four bytes, three characters of the reason fit and the terminator lands at index 3. The
  // buffer starts full of 'x', so that zero must come from the call.
  EXPECT_EQ(LOADFILE(0, bad.c_str(), tiny, sizeof tiny), 0);
  EXPECT_EQ(tiny[3], '\0');

  const std::string good = dir.File("good.tlp");
  ASSERT_TRUE(testing::WriteFile(good, testing::PresentationBuilder().Script("kSRTa \\").Build()));
  // Success returns 1, and a caller that wants no reason may pass a null buffer of size 0.
  EXPECT_EQ(LOADFILE(engine, good.c_str(), nullptr, 0), 1);
  // The script text is already in the work area when the call returns, with no wait for the
  // interpreter thread.
  EXPECT_TRUE(
      TestWorkArea(*reinterpret_cast<window::EngineWindow*>(engine)->playback()).file.script_text);
}

}  // namespace
}  // namespace tolp::host
