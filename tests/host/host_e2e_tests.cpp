// End to end under Xvfb: tolp2 starts, its pop-up menu opens on a right click and shows its
// three texts on the screen, and its exit item ends the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/window/x_session.h"

namespace tolp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::ChildProcess;
using testing::ProgramInstalled;
using testing::XvfbDisplay;

int Luminance(QRgb c) { return (qRed(c) * 30 + qGreen(c) * 59 + qBlue(c) * 11) / 100; }

/// The best placement of `text`, drawn in `font`, inside `area` of the screenshot: the share of
/// the text's ink that is dark there, and of its background that is light, the lower of the two.
struct Match {
  double score = 0;
  QPoint at;
  QSize size;
};

Match FindText(const QImage& shot, const QRect& area, const QString& text, const QFont& font) {
  const QFontMetrics metrics(font);
  const QSize size(metrics.horizontalAdvance(text) + 2, metrics.height() + 2);
  QImage reference(size, QImage::Format_RGB32);
  reference.fill(Qt::white);
  {
    QPainter p(&reference);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPoint(1, 1 + metrics.ascent()), text);
  }
  std::vector<QPoint> ink, paper;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int l = Luminance(reference.pixel(x, y));
      if (l < 100) ink.emplace_back(x, y);
      if (l > 250) paper.emplace_back(x, y);
    }
  }
  // Ink in the screenshot: clearly darker than the menu's own background.
  const int background = Luminance(shot.pixel(area.right() - 3, area.center().y()));
  const int threshold = background - 40;
  Match best;
  best.size = size;
  if (ink.empty()) return best;
  for (int oy = area.top(); oy + size.height() <= area.bottom(); ++oy) {
    for (int ox = area.left(); ox + size.width() <= area.right(); ++ox) {
      int dark_ink = 0, light_paper = 0;
      for (const QPoint& q : ink)
        dark_ink += Luminance(shot.pixel(ox + q.x(), oy + q.y())) < threshold;
      if (dark_ink < int(ink.size()) * 7 / 10) continue;
      for (const QPoint& q : paper) {
        light_paper += Luminance(shot.pixel(ox + q.x(), oy + q.y())) >= threshold;
      }
      const double score =
          std::min(double(dark_ink) / ink.size(), double(light_paper) / paper.size());
      if (score > best.score) {
        best.score = score;
        best.at = QPoint(ox, oy);
      }
    }
  }
  return best;
}

/// The bounding box of the light pixels: the menu, on a black screen and a black engine window.
QRect LightArea(const QImage& shot) {
  QRect box;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (Luminance(shot.pixel(x, y)) > 180) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST(HostEndToEnd, PopupMenuShowsItsTextsAndExitEndsTheProgram) {
  for (const char* program : {"Xvfb", "xdotool", "import"}) {
    if (!ProgramInstalled(program)) GTEST_SKIP() << program << " is not installed";
  }
  testing::TempDir dir;
  XvfbDisplay xvfb(1024, 768);
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb did not start";
  const std::string display = xvfb.name();
  const std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                     "DISPLAY=" + display,
                                     "QT_QPA_PLATFORM=xcb",
                                     "HOME=" + dir.path(),
                                     "XDG_RUNTIME_DIR=" + dir.path(),
                                     "SDL_AUDIODRIVER=dummy"};

  std::error_code ec;
  fs::current_path(dir.path(), ec);
  ChildProcess host({std::string(TOLP_BUILD_DIR) + "/tolp2"}, env);
  const std::string x = "DISPLAY=" + display + " ";
  const std::string window = xvfb.FindWindow("Tolp Version 1.00.03");
  ASSERT_FALSE(window.empty()) << "the frame window did not appear";
  const std::string geometry = xvfb.Run("xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.find("640x400"), std::string::npos) << geometry;

  std::this_thread::sleep_for(500ms);
  std::system((x + "xdotool mousemove --sync 200 150 click 3").c_str());
  std::this_thread::sleep_for(800ms);
  const std::string shot_path = dir.File("menu.png");
  ASSERT_EQ(std::system((x + "import -window root " + shot_path).c_str()), 0);
  fs::copy_file(shot_path, fs::path(TOLP_BUILD_DIR) / "e2e-menu.png",
                fs::copy_options::overwrite_existing, ec);

  // The texts as Qt draws them on the same display, in the menu's font.
  qputenv("DISPLAY", display.c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  static int argc = 1;
  static char name[] = "host_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  const QFont font = QApplication::font("QMenu");
  const QImage shot =
      QImage(QString::fromStdString(shot_path)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(shot.isNull());
  const QRect menu = LightArea(shot);
  ASSERT_FALSE(menu.isEmpty()) << "no menu on the screen";
  EXPECT_LT(menu.width(), 400);
  EXPECT_TRUE(menu.contains(QPoint(205, 155))) << "menu at " << menu.x() << "," << menu.y();

  const char* texts[] = {"読み込み...", "再実行", "終了"};
  std::optional<QPoint> exit_item;
  int previous_y = -1;
  for (const char* text : texts) {
    const Match m = FindText(shot, menu, QString::fromUtf8(text), font);
    EXPECT_GT(m.score, 0.85) << text;
    std::printf("%s: %.3f at %d,%d\n", text, m.score, m.at.x(), m.at.y());
    EXPECT_GT(m.at.y(), previous_y) << text << " out of order";
    previous_y = m.at.y();
    exit_item = m.at + QPoint(m.size.width() / 2, m.size.height() / 2);
  }
  // Texts that are not there do not match.
  for (const char* other : {"保存", "開く..."}) {
    const double other_score = FindText(shot, menu, QString::fromUtf8(other), font).score;
    std::printf("%s: %.3f\n", other, other_score);
    EXPECT_LT(other_score, 0.85) << other;
  }

  // The exit item closes the frame and ends the program normally.
  ASSERT_TRUE(exit_item.has_value());
  std::system((x + "xdotool mousemove --sync " + std::to_string(exit_item->x()) + " " +
               std::to_string(exit_item->y()) + " click 1")
                  .c_str());
  for (int i = 0; i < 100 && !host.Exited(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(host.Exited());
  EXPECT_EQ(host.code(), 0);
}

}  // namespace
}  // namespace tolp
