// End to end under Xvfb: `tolp play` paused and resumed, the four scaling modes measured from
// screenshots at two window sizes, F11 and Esc. The screenshots are kept in the build folder.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/window/viewport.h"
#include "tests/support/presentation_builder.h"
#include "tests/window/x_session.h"

namespace tolp::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::XvfbDisplay;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// A white picture; then red columns of 8 pixels spread from the left, one a tenth of a second.
constexpr char kMovingScript[] =
    "pa _1,15,0,0\npa _3,15,15,15\nbox0,0,639,399,0,0,1,1\ntc\n=@0,0\n"
    "[ box@0*8,0,@0*8+7,399,0,0,0,1\n+@0,1\nt5c\n]\n";
constexpr char kWhiteScript[] = "pa _3,15,15,15\nbox0,0,639,399,0,0,1,1\n\\\n";

class PlayerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
      if (!testing::ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (!fs::exists(std::string(TOLP_BUILD_DIR) + "/tolp")) GTEST_SKIP() << "no tolp";
    old_cwd_ = fs::current_path();
    display_ = std::make_unique<XvfbDisplay>(kScreenWidth, kScreenHeight);
    if (!display_->ok()) GTEST_SKIP() << "Xvfb did not start";
  }

  void TearDown() override {
    player_.reset();
    display_.reset();
    std::error_code ec;
    if (!old_cwd_.empty()) fs::current_path(old_cwd_, ec);
  }

  /// Starts `tolp play` on a presentation with `script` and waits for its window, focused.
  bool Play(const std::string& script) {
    const std::string file = dir_.File("p.tlp");
    testing::WriteFile(file, testing::PresentationBuilder().TimeScale("50").Script(script).Build());
    const std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                       "DISPLAY=" + display_->name(),
                                       "QT_QPA_PLATFORM=xcb",
                                       "HOME=" + dir_.path(),
                                       "XDG_RUNTIME_DIR=" + dir_.path(),
                                       "XDG_CONFIG_HOME=" + dir_.File("config"),
                                       "XDG_PICTURES_DIR=" + dir_.File("pictures"),
                                       "SDL_AUDIODRIVER=dummy"};
    fs::current_path(dir_.path());
    player_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{std::string(TOLP_BUILD_DIR) + "/tolp", "play", file}, env);
    window_ = display_->FindWindow("Tolp Version 1.00.03");
    if (window_.empty()) return false;
    std::this_thread::sleep_for(1500ms);  // the second before the start, and the first frame
    // A click gives the keyboard focus; the control bar it shows hides 2 s later.
    display_->Run("xdotool mousemove --sync 300 150 click 1");
    std::this_thread::sleep_for(2300ms);
    return true;
  }

  void Key(const std::string& keys) { display_->Run("xdotool key " + keys); }

  std::string Geometry() {
    const std::string g = display_->Run("xdotool getwindowgeometry " + window_);
    const auto at = g.find("Geometry: ");
    return at == std::string::npos ? g : g.substr(at + 10, g.find('\n', at) - at - 10);
  }

  /// The window's geometry once it is `expected`, or what it is after a few seconds (a slow
  /// machine may take its time).
  std::string GeometryBecomes(const std::string& expected) {
    std::string g;
    for (int i = 0; i < 30; ++i) {
      g = Geometry();
      if (g == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return g;
  }

  QImage Shot(const std::string& name) {
    const std::string path = dir_.File(name);
    QImage shot = display_->Shot(path);
    std::error_code ec;
    fs::copy_file(path, fs::path(TOLP_BUILD_DIR) / ("e2e-" + name),
                  fs::copy_options::overwrite_existing, ec);
    return shot;
  }

  testing::TempDir dir_;
  fs::path old_cwd_;
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<testing::ChildProcess> player_;
  std::string window_;
};

/// The bounding box of the white pixels of the screen's top left width x height.
QRect WhiteArea(const QImage& shot, int width, int height, bool* only_black_besides) {
  QRect box;
  *only_black_besides = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const QRgb p = shot.pixel(x, y) & 0xffffff;
      if (p == 0xffffff) {
        box |= QRect(x, y, 1, 1);
      } else if (p != 0) {
        *only_black_besides = false;
      }
    }
  }
  return box;
}

TEST_F(PlayerEndToEnd, PausedFramesStayTheSameAndMoveAgainOnResume) {
  ASSERT_TRUE(Play(kMovingScript));
  Key("Pause");
  std::this_thread::sleep_for(300ms);
  const QImage first = Shot("paused.png").copy(0, 0, 640, 400);
  std::this_thread::sleep_for(2000ms);
  const QImage second = Shot("paused-later.png").copy(0, 0, 640, 400);
  ASSERT_FALSE(first.isNull());
  // Above the control bar's rows: the bar may still be hiding on a slow machine.
  EXPECT_EQ(first.copy(0, 0, 640, 360), second.copy(0, 0, 640, 360));
  // The mark is in the top right corner, outside what moves.
  int dark = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 480; x < 640; ++x) dark += qGray(first.pixel(x, y)) < 100;
  }
  EXPECT_GT(dark, 100);
  Key("ctrl+p");
  std::this_thread::sleep_for(1000ms);
  const QImage moved = Shot("resumed.png").copy(0, 0, 640, 400);
  EXPECT_NE(moved.copy(0, 50, 480, 300), second.copy(0, 50, 480, 300));
}

TEST_F(PlayerEndToEnd, EachScalingModeShowsItsShapeAtTwoWindowSizes) {
  ASSERT_TRUE(Play(kWhiteScript));
  const struct {
    int width;
    int height;
    const char* enter;  // how the window gets that size
  } sizes[] = {{1000, 400, "size"}, {kScreenWidth, kScreenHeight, "F11"}};
  for (const auto& size : sizes) {
    if (std::string(size.enter) == "F11") {
      Key("F11");
    } else {
      display_->Run("xdotool windowsize --sync " + window_ + " " + std::to_string(size.width) +
                    " " + std::to_string(size.height));
    }
    const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height);
    ASSERT_EQ(GeometryBecomes(geometry), geometry);
    for (int mode = 1; mode <= 4; ++mode) {
      Key("ctrl+" + std::to_string(mode));
      const ViewRect v = ComputeViewport(ScalingModeFromNumber(mode), size.width, size.height);
      const QRect expected(v.x, v.y, v.width, v.height);
      // Until the window has repainted in the new mode (a slow machine may take its time).
      bool only_black = false;
      QRect white;
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(300ms);
        const QImage shot = Shot("scaling-" + std::to_string(mode) + "-" + geometry + ".png");
        ASSERT_FALSE(shot.isNull());
        white = WhiteArea(shot, size.width, size.height, &only_black);
        if (white == expected && only_black) break;
      }
      EXPECT_EQ(white, expected) << "mode " << mode << " at " << geometry;
      EXPECT_TRUE(only_black) << "mode " << mode;
    }
  }
}

TEST_F(PlayerEndToEnd, F11TogglesFullScreenAndEscLeavesIt) {
  ASSERT_TRUE(Play(kWhiteScript));
  EXPECT_EQ(Geometry(), "640x400");
  Key("F11");
  EXPECT_EQ(GeometryBecomes("1280x1024"), "1280x1024");
  Key("Escape");
  EXPECT_EQ(GeometryBecomes("640x400"), "640x400");
  Key("F11");
  EXPECT_EQ(GeometryBecomes("1280x1024"), "1280x1024");
  Key("F11");
  EXPECT_EQ(GeometryBecomes("640x400"), "640x400");
  Key("Escape");  // in a window Esc changes nothing
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Geometry(), "640x400");
}

TEST_F(PlayerEndToEnd, WithoutASoundDeviceOnePlainLineSaysSo) {
  const std::string file = dir_.File("p.tlp");
  testing::WriteFile(file, testing::PresentationBuilder().Script(kWhiteScript).Build());
  const std::string err = dir_.File("stderr.txt");
  for (const char* driver : {"alsa", "no-such-driver"}) {
    {
      testing::ChildProcess player(
          {"/bin/sh", "-c",
           "exec " + std::string(TOLP_BUILD_DIR) + "/tolp play " + file + " 2>" + err},
          {"PATH=/usr/bin:/bin", "DISPLAY=" + display_->name(), "QT_QPA_PLATFORM=xcb",
           "HOME=" + dir_.path(), "XDG_RUNTIME_DIR=" + dir_.path(),
           "XDG_CONFIG_HOME=" + dir_.File("config"), std::string("SDL_AUDIODRIVER=") + driver});
      // Up to 30 s: a loaded machine running the other suites can take its time to show it.
      ASSERT_FALSE(display_->FindWindow("Tolp Version 1.00.03", 300).empty())
          << driver << ": " << testing::FileText(err);
      std::this_thread::sleep_for(1500ms);
    }
    std::ifstream in(err);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("QStandardPaths:", 0) != 0) lines.push_back(line);  // Qt's, not sound's
    }
    EXPECT_EQ(lines, std::vector<std::string>{"tolp: no sound device; playing without sound"})
        << driver;
  }
}

}  // namespace
}  // namespace tolp::window
