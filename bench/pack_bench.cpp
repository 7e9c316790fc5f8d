// Encoding speed of `tolp pack`, and the size of encoded images against 4 bits per pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tools/tolp/adpcm_encoder.h"
#include "tools/tolp/graphics_encoder.h"

namespace {

using tolp::tool::PlaneLatches;

// One byte per pixel, stored row by row from the top; MakePicture fills it with colour numbers 0
// to 15.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> pixels;
};

/// Test pictures of the kinds presentations hold, 640 x 400 unless noted.
Picture MakePicture(int kind) {
  Picture p{640, 400, {}};
  if (kind == 4) p = Picture{160, 100, {}};  // noise must stay under the 64 KB record limit
  p.pixels.resize(std::size_t(p.width * p.height));
  // The fixed seed gives the same noise in every run, so the reported code sizes can be compared
  // between runs.
  std::mt19937 rng(1234);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      std::uint8_t c = 0;
      switch (kind) {
        case 0:
          c = 6;
          break;   // flat
        case 1: {  // landscape
          const double hill = 250 + 25 * std::sin(x / 53.0) + 10 * std::sin(x / 17.0);
          // The hill line stays between rows 215 and 285, below the sky's edge at 200. From row
          // 350 down, one in five of the 24 x 6 cells takes the hill's colour.
          c = y < 200 ? 1 : y < hill ? 2 : y < 350 ? 3 : (x / 24 + y / 6) % 5 ? 12 : 2;
          break;
        }
        case 2:
          // Bands are 80 rows high, and a checkerboard adds 0 or 1: x = 3, y = 100 gives 1 + 1 + 1
          // = 3.
          c = std::uint8_t(1 + (y * 5) / 400 + ((x + y) & 1));
          break;  // dithered bands
        case 3:
          c = std::uint8_t((x / 8 + y / 16) % 16);
          break;  // 8 x 16 tiles
        default:
          c = std::uint8_t(rng() % 16);
          break;  // noise
      }
      p.pixels[std::size_t(y * p.width + x)] = c;
    }
  }
  return p;
}

// Indexed by the benchmark argument, so the order must follow the cases of MakePicture.
const char* kPictureNames[] = {"flat", "landscape", "dithered", "tiles", "noise160x100"};

void BM_EncodeImage(benchmark::State& state) {
  const Picture pic = MakePicture(int(state.range(0)));
  const tolp::tool::ImageToEncode image{pic.width, pic.height, 0, 0, pic.pixels.data()};
  std::vector<std::uint8_t> code;
  for (auto _ : state) {
    // Each pass starts from zeroed latches, so it encodes under the same conditions as the first.
    PlaneLatches latches{};
    std::string error;
    if (!tolp::tool::EncodeImage(image, latches, code, &error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(code.data());
  }
  // Two pixels to a byte: 128,000 bytes for 640 x 400, 8,000 for the noise picture.
  const double raw = pic.width * pic.height / 2.0;
  state.SetLabel(kPictureNames[state.range(0)]);
  state.counters["code_bytes"] = double(code.size());
  state.counters["raw_4bit_bytes"] = raw;
  state.counters["percent_of_4bit"] = 100.0 * double(code.size()) / raw;
  state.SetItemsProcessed(state.iterations() * std::int64_t(pic.pixels.size()));
}
BENCHMARK(BM_EncodeImage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_EncodeAdpcm(benchmark::State& state) {
  const int count = 15600;  // one second at the default rate
  std::vector<double> target(count);
  for (int i = 0; i < count; ++i) {
    // The two tones together stay within -60 to 60.
    target[std::size_t(i)] = 50 * std::sin(2 * std::numbers::pi * 440 * i / 15600.0) +
                             10 * std::sin(2 * std::numbers::pi * 2900 * i / 15600.0);
  }
  for (auto _ : state) {
    tolp::tool::AdpcmTrack track;
    auto data = tolp::tool::EncodeAdpcmRecord(target, track);
    benchmark::DoNotOptimize(data.data());
  }
  // An item is one sample, so 1,560,000 items per second means 100 times real time.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EncodeAdpcm)->Unit(benchmark::kMillisecond);

}  // namespace
