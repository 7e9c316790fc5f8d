// Time travel in the engine window, in process on Qt's offscreen platform: a seek shows the
// frame `tolp render --at` writes with the same keys, and seeking back drops the keys after the
// target; a session saved in the player renders through `tolp render` to the frames shown; the
// place a presentation was left is offered again after the window is made anew; a session or a
// state of another file is refused with its message; picture steps; the keys of the map.
#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/key_press.h"
#include "engine/runtime/session.h"
#include "engine/sound/null_audio_device.h"
#include "engine/window/control_bar.h"
#include "engine/window/engine_window.h"
#include "engine/window/exports.h"
#include "engine/window/player_settings.h"
#include "engine/window/popup_menu.h"
#include "engine/window/resume_store.h"
#include "engine/window/screenshot.h"
#include "engine/window/time_travel.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/test_platform.h"
#include "tests/window/qt_test_app.h"

namespace tolp::window {
namespace {

using testing::Bytes;
using testing::ProcessEventsUntil;
using testing::TestApp;

// A run that never ends: a bar that grows every hundredth of a second (so the picture changes
// at every frame), wrapping at the right edge, and a box for every key pressed, in green.
constexpr char kTravelScript[] =
    "pa _1,15,0,0\npa _2,0,15,0\n=@2,0\n=@3,0\ntc\n"
    "[\n=@9,kS0123456789\n{>@9,0 box@2,100,@2+7,199,0,0,1,0\n+@2,8\n}\n"
    "box@3,300,@3+3,349,0,0,0,1\n+@3,4\n{>@3,636 =@3,0\nbox0,300,639,349,0,0,0,0\n}\n"
    "t1c\n]\n";

std::string Tolp() { return std::string(TOLP_BUILD_DIR) + "/tolp"; }

/// The engine window in a parent of 640 x 400 on the real clock (the driver's stream paced by
/// a null device), with the settings and the resume store reset.
class TimeTravelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    PlayerSettings().Write();
    std::filesystem::remove_all(ResumeStore::ForPlayer().folder().toStdString());
    tolp::testing::Platform().SetAudioDevice(&audio_);
    ASSERT_NE(REGISTERCLASS(reinterpret_cast<std::intptr_t>(&TestApp())), 0);
    parent_ = std::make_unique<QWidget>();
    parent_->resize(640, 400);
    file_ = dir_.File("travel.tlp");
    testing::WriteFile(
        file_, testing::PresentationBuilder().TimeScale("100").Script(kTravelScript).Build());
  }

  void TearDown() override {
    parent_.reset();
    SetTravelFileAsker({});
    tolp::testing::Platform().SetAudioDevice(nullptr);
    PlayerSettings().Write();
  }

  EngineWindow* Create() {
    const std::intptr_t handle =
        CREATEWINDOW(reinterpret_cast<std::intptr_t>(parent_.get()), 0, 0, 640, 400);
    parent_->show();
    ProcessEventsUntil([this] { return parent_->isVisible(); });
    return reinterpret_cast<EngineWindow*>(handle);
  }

  /// Loads the file and pauses it once it has played `played_us`.
  EngineWindow* Playing(std::int64_t played_us = 300'000) {
    EngineWindow* engine = Create();
    if (!engine || !engine->Load(file_)) return nullptr;
    ProcessEventsUntil([&] { return engine->time_travel()->position_us() >= played_us; }, 15000);
    engine->TogglePause();
    return engine;
  }

  static void Key(EngineWindow* engine, int key, Qt::KeyboardModifiers modifiers = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(engine, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(engine, &release);
  }

  /// The frame the window shows as the PNG a screenshot writes, once it is `want` (or after
  /// a few seconds, whatever it is then).
  static std::string ShownPng(EngineWindow* engine, const std::string& want = {}) {
    std::string got;
    ProcessEventsUntil(
        [&] {
          got.clear();
          std::vector<std::uint8_t> png;
          if (engine->shown_frame() && EncodeFramePng(*engine->shown_frame(), png))
            got.assign(png.begin(), png.end());
          return !want.empty() && got == want;
        },
        want.empty() ? 300 : 5000);
    return got;
  }

  /// What `tolp render FILE --at T` writes with the keys given as --key options.
  std::string RenderAt(std::int64_t t_us, const std::vector<KeyPress>& keys) {
    const std::string out = dir_.File("render-" + std::to_string(t_us) + ".png");
    std::string command = Tolp() + " render " + file_ + " -o " + out + " --quiet --at " +
                          std::to_string(double(t_us) / 1e6);
    for (const KeyPress& k : keys) {
      command += " --key " + std::to_string(double(k.at_us) / 1e6) + ":" + k.name + ":" +
                 std::to_string(double(k.hold_us) / 1e6);
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testing::FileText(out);
  }

  /// What `tolp render FILE --at T --keys SESSION` writes.
  std::string RenderWithSession(std::int64_t t_us, const std::string& session) {
    const std::string out = dir_.File("render-keys-" + std::to_string(t_us) + ".png");
    const std::string command = Tolp() + " render " + file_ + " -o " + out + " --quiet --at " +
                                std::to_string(double(t_us) / 1e6) + " --keys " + session;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return testing::FileText(out);
  }

  static KeyPress Press(std::int64_t at_us, const char* name, std::int64_t hold_us) {
    KeyPress k;
    EXPECT_TRUE(ParseKeyName(name, k));
    k.at_us = at_us;
    k.hold_us = hold_us;
    k.name = name;
    return k;
  }

  std::string WriteSessionFile(const std::string& name, const std::vector<KeyPress>& keys,
                               const Bytes& of) {
    Session s;
    s.file_name = "travel.tlp";
    s.sha256 = kernel::Sha256(of.data(), of.size());
    s.keys = keys;
    std::string text, why;
    EXPECT_TRUE(WriteSession(s, text, &why)) << why;
    const std::string path = dir_.File(name);
    testing::WriteFile(path, Bytes(text.begin(), text.end()));
    return path;
  }

  Bytes FileBytes() const { return testing::FileBytes(file_); }

  testing::TempDir dir_;
  std::string file_;
  sound::NullAudioDevice audio_;
  std::unique_ptr<QWidget> parent_;
};

TEST_F(TimeTravelTest, ASeekShowsTheFrameOfRenderAtAndSeekingBackDropsTheLaterKeys) {
  if (!std::filesystem::exists(Tolp())) GTEST_SKIP() << "no tolp";
  EngineWindow* engine = Playing();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->paused());
  // The keys of a session: one early, two late.
  const std::vector<KeyPress> keys = {Press(400'000, "space", 100'000),
                                      Press(1'250'000, "7", 100'000),
                                      Press(2'100'000, "space", 300'000)};
  ASSERT_TRUE(engine->LoadStateFrom(WriteSessionFile("keys.json", keys, FileBytes())))
      << engine->note().toStdString();
  // Forward, back (the key at 2.1 s goes), forward again without it, back before the second.
  std::vector<KeyPress> kept = keys;
  std::int64_t at = 0;
  for (const std::int64_t t : {3'000'000, 1'500'000, 2'500'000, 500'000, 3'000'000}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(engine->SeekTo(t));
    EXPECT_TRUE(engine->paused());
    if (t < at) std::erase_if(kept, [&](const KeyPress& k) { return k.at_us > t; });
    at = t;
    const std::string want = RenderAt(t, kept);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(ShownPng(engine, want) == want);
  }
  // Without the cut the frame at 3 s would have more boxes.
  EXPECT_FALSE(RenderAt(3'000'000, keys) == RenderAt(3'000'000, kept));
  const Session s = engine->time_travel()->CurrentSession();
  ASSERT_EQ(s.keys.size(), 1u);
  EXPECT_EQ(s.keys[0].at_us, 400'000);
}

// A seek far beyond the look-ahead is stepped on the driver's thread: the window's event loop
// goes on at once (here with the driver held between two passes, so that the seek cannot have
// been done before the call returned), the bar reads the target, and the run lands exactly
// there once the driver gets to it.
TEST_F(TimeTravelTest, ASeekFarBeyondTheLookAheadLeavesTheWindowFreeAndLandsExactly) {
  if (!std::filesystem::exists(Tolp())) GTEST_SKIP() << "no tolp";
  // Paused as soon as it is loaded: the look-ahead has only begun.
  EngineWindow* engine = Create();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Load(file_));
  engine->TogglePause();
  ASSERT_TRUE(engine->paused());
  TimeTravel* travel = engine->time_travel();
  const std::int64_t target = (travel->looked_ahead_us() / 1'000'000 + 300) * 1'000'000;
  ASSERT_LT(target, 600'000'000);  // within what the renderer renders
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    engine->driver()->Inspect([&](const Playback&) {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  ASSERT_TRUE(engine->SeekTo(target));
  EXPECT_TRUE(travel->seeking());
  EXPECT_EQ(travel->position_us(), target);
  // The event loop runs: timers come round, the bar's times are brought up to date.
  int turns = 0;
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
  turn.start();
  EXPECT_TRUE(ProcessEventsUntil([&] { return turns >= 50; }, 60000));
  EXPECT_TRUE(travel->seeking());
  EXPECT_EQ(travel->position_us(), target);
  release = true;
  holder.join();
  EXPECT_TRUE(ProcessEventsUntil([&] { return !travel->seeking(); }, 120000));
  EXPECT_EQ(travel->position_us(), target);
  EXPECT_TRUE(engine->paused());
  const std::string want = RenderAt(target, {});
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(ShownPng(engine, want) == want);
}

// A seek that follows one still on its way takes its place: the run lands at the later one.
TEST_F(TimeTravelTest, ALaterSeekSupersedesOneOnItsWay) {
  if (!std::filesystem::exists(Tolp())) GTEST_SKIP() << "no tolp";
  EngineWindow* engine = Playing();
  ASSERT_NE(engine, nullptr);
  TimeTravel* travel = engine->time_travel();
  ASSERT_TRUE(engine->SeekTo(240'000'000));
  ASSERT_TRUE(engine->SeekTo(1'500'000));
  EXPECT_EQ(travel->position_us(), 1'500'000);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !travel->seeking(); }, 120000));
  EXPECT_EQ(travel->position_us(), 1'500'000);
  const std::string want = RenderAt(1'500'000, {});
  ASSERT_FALSE(want.empty());
  EXPECT_TRUE(ShownPng(engine, want) == want);
}

// A key held down reaches the timeline once, as held, and its release once: the look-ahead is
// not sent back to the key's time while it stays down.
TEST_F(TimeTravelTest, AHeldKeyReachesTheTimelineOnceAndItsReleaseOnce) {
  EngineWindow* engine = Create();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Load(file_));
  TimeTravel* travel = engine->time_travel();
  ProcessEventsUntil([&] { return travel->position_us() >= 300'000; }, 15000);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(engine, &press);
  std::vector<KeyEvent> keys;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    keys = travel->timeline()->keys();
    return !keys.empty();
  }));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].hold_us, Timeline::kHeld);
  // Several of the bar's updates later the look-ahead has only gone on.
  std::int64_t looked = travel->looked_ahead_us();
  bool never_back = true;
  ProcessEventsUntil(
      [&] {
        const std::int64_t now = travel->looked_ahead_us();
        never_back = never_back && now >= looked;
        looked = now;
        return false;
      },
      600);
  EXPECT_TRUE(never_back);
  EXPECT_GT(looked, keys[0].at_us);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(engine, &release);
  ASSERT_TRUE(ProcessEventsUntil([&] {
    keys = travel->timeline()->keys();
    return keys.size() == 1 && keys[0].hold_us != Timeline::kHeld;
  }));
  EXPECT_GE(keys[0].hold_us, 500'000);
  EXPECT_LT(keys[0].hold_us, 60'000'000);
}

TEST_F(TimeTravelTest, ASessionSavedInThePlayerRendersToTheFramesShown) {
  if (!std::filesystem::exists(Tolp())) GTEST_SKIP() << "no tolp";
  EngineWindow* engine = Create();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Load(file_));
  // Keys pressed live, as a user presses them.
  for (int i = 0; i < 3; ++i) {
    const std::int64_t at = engine->time_travel()->position_us();
    ProcessEventsUntil([&] { return engine->time_travel()->position_us() > at + 200'000; });
    Key(engine, i == 1 ? Qt::Key_4 : Qt::Key_Space);
  }
  ProcessEventsUntil([&] { return false; }, 300);
  engine->TogglePause();
  ASSERT_TRUE(engine->paused());
  const std::string path = dir_.File("live.json");
  ASSERT_TRUE(engine->SaveSessionTo(path)) << engine->note().toStdString();
  Session saved;
  std::string why;
  ASSERT_TRUE(ReadSession(testing::FileText(path), saved, &why)) << why;
  ASSERT_EQ(saved.keys.size(), 3u);
  ASSERT_TRUE(saved.position_us.has_value());
  // The frame shown now is the render's at the position, the session's keys read by
  // --keys (and the same given as --key options); so is one sought to meanwhile.
  const std::string now = RenderWithSession(*saved.position_us, path);
  ASSERT_FALSE(now.empty());
  EXPECT_TRUE(now == RenderAt(*saved.position_us, saved.keys));
  EXPECT_TRUE(ShownPng(engine, now) == now);
  const std::int64_t mid = saved.keys[1].at_us + 50'000;
  ASSERT_TRUE(engine->SeekTo(mid));
  const std::string then = RenderWithSession(mid, path);
  EXPECT_TRUE(ShownPng(engine, then) == then);
}

TEST_F(TimeTravelTest, AWindowMadeAnewOffersToResumeWhereThePresentationWasLeft) {
  EngineWindow* engine = Playing();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->SeekTo(2'000'000));
  const std::string left = ShownPng(engine);
  parent_.reset();  // closing remembers
  ASSERT_EQ(ResumeStore::ForPlayer().Digests().size(), 1);

  parent_ = std::make_unique<QWidget>();
  parent_->resize(640, 400);
  engine = Create();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->Load(file_));
  ControlBar* bar = engine->control_bar();
  ASSERT_TRUE(bar->resume_offered());
  EXPECT_EQ(bar->resume_button()->text(), QStringLiteral("Resume at 0:02"));
  EXPECT_EQ(bar->resume_at_us(), 2'000'000);
  // Enter on the picture is the script's key, not the offer's.
  Key(engine, Qt::Key_Return);
  EXPECT_TRUE(bar->resume_offered());
  engine->TogglePause();
  bar->resume_button()->click();
  EXPECT_FALSE(bar->resume_offered());
  EXPECT_TRUE(ShownPng(engine, left) == left);
  EXPECT_NEAR(double(engine->time_travel()->position_us()), 2e6, 1e3);
}

TEST_F(TimeTravelTest, ASessionOrStateOfAnotherFileIsRefusedWithItsMessage) {
  EngineWindow* engine = Playing();
  ASSERT_NE(engine, nullptr);
  const Bytes other = testing::PresentationBuilder().Script("\\\n").Build();
  const std::string hex = Sha256Hex(kernel::Sha256(other.data(), other.size()));
  const std::string session = WriteSessionFile("other.json", {}, other);
  // A state file of the other presentation: its session names it.
  Session s;
  s.file_name = "other.tlp";
  s.sha256 = kernel::Sha256(other.data(), other.size());
  std::vector<std::uint8_t> state_bytes;
  std::string why;
  ASSERT_TRUE(WriteStateFile(s, std::vector<std::uint8_t>{1, 2, 3}, state_bytes, &why)) << why;
  const std::string state = dir_.File("other.tolpstate");
  testing::WriteFile(state, Bytes(state_bytes.begin(), state_bytes.end()));
  const std::string damaged = dir_.File("damaged.json");
  const std::string no_keys = R"({"schema": "tolp-session/1"})";
  testing::WriteFile(damaged, Bytes(no_keys.begin(), no_keys.end()));
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {session, "this session is of another presentation: travel.tlp (SHA-256 " + hex + ")"},
      {state, "this state is of another presentation: other.tlp (SHA-256 " + hex + ")"},
      {damaged, "the session file is damaged"},
  };
  const std::string shown = ShownPng(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SetTravelFileAsker([&](bool save, const QString&, std::string& out) {
      EXPECT_FALSE(save);
      out = c.path;
      return true;
    });
    Key(engine, Qt::Key_F12);
    QMenu* menu = engine->settings_menu();
    ASSERT_NE(menu, nullptr);
    QAction* load = nullptr;
    for (QAction* a : menu->actions())
      if (a->data().toString() == QStringLiteral("travel:load-state")) load = a;
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->text(), QStringLiteral("Load state..."));
    load->trigger();
    menu->hide();
    EXPECT_TRUE(engine->note().contains(QString::fromStdString(c.message)))
        << engine->note().toStdString();
    EXPECT_TRUE(engine->paused());
    EXPECT_TRUE(ShownPng(engine) == shown);  // the run is untouched
  }
}

TEST_F(TimeTravelTest, PictureStepsAndTheKeysOfTheMap) {
  EngineWindow* engine = Playing(1'000'000);
  ASSERT_NE(engine, nullptr);
  TimeTravel* travel = engine->time_travel();
  ProcessEventsUntil([&] { return travel->looked_ahead_us() > 8'000'000; }, 15000);
  ASSERT_TRUE(engine->SeekTo(1'000'000));
  // The bar changes at every frame: "." goes one frame time on, "," back.
  Key(engine, Qt::Key_Period);
  EXPECT_EQ(travel->position_us(), 1'000'000 + 1'000'000 / 30);
  EXPECT_TRUE(engine->note().startsWith(QStringLiteral("Picture at 0:01.0")))
      << engine->note().toStdString();
  Key(engine, Qt::Key_Comma);
  EXPECT_EQ(travel->position_us(), 1'000'000);
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::int64_t to_us;
  } cases[] = {{Qt::Key_Right, {}, 6'000'000},
               {Qt::Key_Left, Qt::ShiftModifier, 5'000'000},
               {Qt::Key_Right, Qt::ShiftModifier, 6'000'000},
               {Qt::Key_Left, {}, 1'000'000},
               {Qt::Key_Left, {}, 0},
               {Qt::Key_Right, {}, 5'000'000},
               {Qt::Key_Home, {}, 0}};
  for (const auto& c : cases) {
    Key(engine, c.key, c.modifiers);
    EXPECT_EQ(travel->position_us(), c.to_us) << c.key;
    EXPECT_TRUE(engine->paused());
  }
}

// The start of `tolp play FILE --at T --keys S`, through the engine's entry points.
TEST_F(TimeTravelTest, ALinkToAMomentOpensPausedThereWithItsKeys) {
  if (!std::filesystem::exists(Tolp())) GTEST_SKIP() << "no tolp";
  EngineWindow* engine = Create();
  ASSERT_NE(engine, nullptr);
  const auto window = reinterpret_cast<std::intptr_t>(engine);
  char reason[512] = {};
  ASSERT_EQ(LOADFILE(window, file_.c_str(), reason, sizeof reason), 1) << reason;
  const std::vector<KeyPress> keys = {Press(300'000, "space", 100'000),
                                      Press(900'000, "space", 200'000)};
  const std::string session = WriteSessionFile("link.json", keys, FileBytes());
  ASSERT_EQ(STARTAT(window, 1'234'500, session.c_str(), reason, sizeof reason), 1) << reason;
  EXPECT_TRUE(engine->paused());
  EXPECT_EQ(engine->time_travel()->position_us(), 1'234'500);
  const std::string want = RenderAt(1'234'500, keys);
  EXPECT_TRUE(ShownPng(engine, want) == want);
  // A session of another presentation is refused with its reason.
  const Bytes other = testing::PresentationBuilder().Script("\\\n").Build();
  const std::string foreign = WriteSessionFile("foreign.json", {}, other);
  EXPECT_EQ(STARTAT(window, 0, foreign.c_str(), reason, sizeof reason), 0);
  EXPECT_NE(std::string(reason).find("this session is of another presentation"), std::string::npos)
      << reason;
}

TEST_F(TimeTravelTest, AStateSavedFromTheMenuPutsTheRunBackWhereItWas) {
  EngineWindow* engine = Playing();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->SeekTo(2'000'000));
  const std::string at_two = ShownPng(engine);
  const std::string path = dir_.File("two.tolpstate");
  SetTravelFileAsker([&](bool save, const QString&, std::string& out) {
    out = path;
    return save;
  });
  Key(engine, Qt::Key_F12);
  QAction* save = nullptr;
  for (QAction* a : engine->settings_menu()->actions())
    if (a->data().toString() == QStringLiteral("travel:save-state")) save = a;
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->text(), QStringLiteral("Save state..."));
  save->trigger();
  engine->settings_menu()->hide();
  ASSERT_TRUE(std::filesystem::exists(path)) << engine->note().toStdString();
  ASSERT_TRUE(engine->SeekTo(500'000));
  EXPECT_FALSE(ShownPng(engine) == at_two);
  ASSERT_TRUE(engine->LoadStateFrom(path)) << engine->note().toStdString();
  EXPECT_TRUE(ShownPng(engine, at_two) == at_two);
  EXPECT_EQ(engine->time_travel()->position_us(), 2'000'000);
  EXPECT_TRUE(engine->paused());
}

}  // namespace
}  // namespace tolp::window
