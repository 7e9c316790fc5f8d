// Presenting frames at 1920 x 1200: the engine window's stretch against QPainter::drawImage
// from an 8-bit indexed image, for a fully changed frame and for a frame that changes a band.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/kernel/audio_device.h"
#include "engine/window/engine_window.h"
#include "engine/window/exports.h"
#include "engine/window/frame.h"

namespace {

using namespace tolp;
using namespace tolp::window;

constexpr int kWidth = 1920;
constexpr int kHeight = 1200;
constexpr int kBandRows = 40;

QApplication& App() {
  static int argc = 1;
  static char name[] = "window_present_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

graphics::DisplayPalette TestPalette() {
  graphics::DisplayPalette p{};
  for (int i = 0; i < 16; ++i) {
    p[i] = {std::uint8_t(i * 16), std::uint8_t(255 - i * 16), std::uint8_t(i * 9), 0};
  }
  return p;
}

/// Two display images in which every shown pixel differs.
std::vector<std::uint8_t> DisplayImage(int phase) {
  std::vector<std::uint8_t> image(graphics::kPlaneBytes);
  for (int y = 0; y < graphics::kPageHeight; ++y) {
    for (int x = 0; x < graphics::kPageWidth; ++x) {
      image[std::size_t(y) * 640 + x] = std::uint8_t(((x / 8) ^ y ^ (phase ? 15 : 0)) & 15);
    }
  }
  return image;
}

/// Two display images that differ only in a band of kBandRows rows from row 200.
std::array<std::vector<std::uint8_t>, 2> BandImages() {
  std::array<std::vector<std::uint8_t>, 2> images = {DisplayImage(0), DisplayImage(0)};
  for (int y = 200; y < 200 + kBandRows; ++y) {
    for (int x = 0; x < 640; ++x) images[1][std::size_t(y) * 640 + x] ^= 15;
  }
  return images;
}

QImage IndexedImage(const std::vector<std::uint8_t>& image) {
  QImage indexed(640, 400, QImage::Format_Indexed8);
  QList<QRgb> table;
  const PixelTable pixels = MakePixelTable(TestPalette());
  for (int i = 0; i < 16; ++i) table.push_back(pixels[i]);
  indexed.setColorTable(table);
  for (int y = 0; y < 400; ++y) std::memcpy(indexed.scanLine(y), &image[std::size_t(y) * 640], 640);
  return indexed;
}

// --- The picture alone: into a 1920 x 1200 32-bit image ------------------------------------

void BM_QtDrawImageIndexed8(benchmark::State& state) {
  App();
  QImage sources[2] = {IndexedImage(DisplayImage(0)), IndexedImage(DisplayImage(1))};
  QImage target(kWidth, kHeight, QImage::Format_RGB32);
  int phase = 0;
  for (auto _ : state) {
    QPainter painter(&target);
    painter.drawImage(QRect(0, 0, kWidth, kHeight), sources[phase]);
    phase ^= 1;
  }
  benchmark::DoNotOptimize(target.constBits());
}
BENCHMARK(BM_QtDrawImageIndexed8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

/// The display thread's conversion and band search plus the window's stretch.
void BM_PresentFullFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> images[2] = {DisplayImage(0), DisplayImage(1)};
  const PixelTable table = MakePixelTable(TestPalette());
  Frame frames[2];
  ConvertDisplayImage(images[1].data(), table, frames[1]);
  std::vector<std::uint32_t> target(std::size_t(kWidth) * kHeight);
  FrameStretcher stretcher;
  int phase = 0;
  for (auto _ : state) {
    ConvertDisplayImage(images[phase].data(), table, frames[phase]);
    const std::vector<RowBand> bands = ChangedBands(&frames[phase ^ 1], frames[phase]);
    for (const RowBand& band : bands) {
      const RowSpan rows = TargetRowsOfBand(band, kHeight);
      stretcher.Stretch(frames[phase], target.data(), kWidth, kWidth, kHeight, 0, rows.first,
                        kWidth, rows.last - rows.first);
    }
    phase ^= 1;
  }
  benchmark::DoNotOptimize(target.data());
}
BENCHMARK(BM_PresentFullFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

/// A frame that changes 40 rows: only the band is found and stretched.
void BM_PresentBand(benchmark::State& state) {
  const std::array<std::vector<std::uint8_t>, 2> images = BandImages();
  const PixelTable table = MakePixelTable(TestPalette());
  Frame frames[2];
  ConvertDisplayImage(images[1].data(), table, frames[1]);
  std::vector<std::uint32_t> target(std::size_t(kWidth) * kHeight);
  FrameStretcher stretcher;
  int phase = 0;
  std::size_t rows_stretched = 0;
  for (auto _ : state) {
    ConvertDisplayImage(images[phase].data(), table, frames[phase]);
    for (const RowBand& band : ChangedBands(&frames[phase ^ 1], frames[phase])) {
      const RowSpan rows = TargetRowsOfBand(band, kHeight);
      stretcher.Stretch(frames[phase], target.data(), kWidth, kWidth, kHeight, 0, rows.first,
                        kWidth, rows.last - rows.first);
      rows_stretched += std::size_t(rows.last - rows.first);
    }
    phase ^= 1;
  }
  state.counters["target_rows"] =
      benchmark::Counter(double(rows_stretched) / double(state.iterations()));
  benchmark::DoNotOptimize(target.data());
}
BENCHMARK(BM_PresentBand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// --- Whole window paints on the offscreen platform -----------------------------------------

/// A window that paints the indexed picture with QPainter::drawImage, stretched.
class IndexedWindow final : public QWidget {
 public:
  QImage image;
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(rect(), image);
  }
};

void BM_WindowQtDrawImageIndexed8(benchmark::State& state) {
  App();
  QImage sources[2] = {IndexedImage(DisplayImage(0)), IndexedImage(DisplayImage(1))};
  IndexedWindow window;
  window.setAttribute(Qt::WA_OpaquePaintEvent);
  window.resize(kWidth, kHeight);
  window.show();
  QApplication::processEvents();
  int phase = 0;
  for (auto _ : state) {
    window.image = sources[phase];
    window.repaint();
    phase ^= 1;
  }
}
BENCHMARK(BM_WindowQtDrawImageIndexed8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

/// The engine window as the full-size child of `parent`, shown; null, with the benchmark marked
/// skipped, when it could not be created.
EngineWindow* ShowEngineWindow(QWidget& parent, benchmark::State& state) {
  REGISTERCLASS(reinterpret_cast<std::intptr_t>(&App()));
  parent.resize(kWidth, kHeight);
  auto* engine = reinterpret_cast<EngineWindow*>(
      CREATEWINDOW(reinterpret_cast<std::intptr_t>(&parent), 0, 0, kWidth, kHeight));
  if (!engine) {
    state.SkipWithError("the engine window could not be created");
    return nullptr;
  }
  parent.show();
  QApplication::processEvents();
  return engine;
}

/// The engine window showing fully changed frames (the conversion as the display thread does it).
void BM_WindowEngineFullFrame(benchmark::State& state) {
  App();
  QWidget parent;
  EngineWindow* engine = ShowEngineWindow(parent, state);
  if (!engine) return;
  const std::vector<std::uint8_t> images[2] = {DisplayImage(0), DisplayImage(1)};
  const PixelTable table = MakePixelTable(TestPalette());
  std::shared_ptr<Frame> frames[2] = {std::make_shared<Frame>(), std::make_shared<Frame>()};
  ConvertDisplayImage(images[1].data(), table, *frames[1]);
  engine->ShowFrame(frames[1], {{0, 400}});
  int phase = 0;
  for (auto _ : state) {
    ConvertDisplayImage(images[phase].data(), table, *frames[phase]);
    engine->ShowFrame(frames[phase], ChangedBands(frames[phase ^ 1].get(), *frames[phase]));
    engine->repaint();
    phase ^= 1;
  }
}
BENCHMARK(BM_WindowEngineFullFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

/// The engine window showing frames that change a band of 40 rows: only the band repaints.
void BM_WindowEngineBand(benchmark::State& state) {
  App();
  QWidget parent;
  EngineWindow* engine = ShowEngineWindow(parent, state);
  if (!engine) return;
  const std::array<std::vector<std::uint8_t>, 2> images = BandImages();
  const PixelTable table = MakePixelTable(TestPalette());
  std::shared_ptr<Frame> frames[2] = {std::make_shared<Frame>(), std::make_shared<Frame>()};
  ConvertDisplayImage(images[1].data(), table, *frames[1]);
  engine->ShowFrame(frames[1], {{0, 400}});
  QApplication::processEvents();
  int phase = 0;
  for (auto _ : state) {
    ConvertDisplayImage(images[phase].data(), table, *frames[phase]);
    engine->ShowFrame(frames[phase], ChangedBands(frames[phase ^ 1].get(), *frames[phase]));
    QApplication::processEvents();  // paints the updated band
    phase ^= 1;
  }
}
BENCHMARK(BM_WindowEngineBand)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
