// `tolp thumbnail`: steps the presentation on the virtual clock through its first seconds,
// chooses the most representative picture and writes it scaled down (each thumbnail pixel the
// mean of the frame pixels it covers).
#include "tools/tolp/thumbnail.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/graphics/palette.h"
#include "engine/runtime/playback.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/run_deadline.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

constexpr int kWidth = graphics::kPageWidth;
constexpr int kHeight = graphics::kShownHeight;
constexpr int kGridColumns = 32;  // the grid the pictures are compared on: 20 x 20 pixels
constexpr int kGridRows = 20;

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The frame scaled to width x height, each pixel the mean of the frame pixels under it.
std::vector<std::uint8_t> Scale(const graphics::ShownFrame& frame, int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const int y0 = y * kHeight / height, y1 = std::max(y0 + 1, (y + 1) * kHeight / height);
    for (int x = 0; x < width; ++x) {
      const int x0 = x * kWidth / width, x1 = std::max(x0 + 1, (x + 1) * kWidth / width);
      std::uint32_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const graphics::Rgb c = graphics::RgbOf(
              frame.palette[frame.indices[static_cast<std::size_t>(sy) * kWidth + sx]]);
          for (int k = 0; k < 3; ++k) sum[k] += c[static_cast<std::size_t>(k)];
        }
      }
      const std::uint32_t n = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 3; ++c) {
        rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>((sum[c] + n / 2) / n);
      }
    }
  }
  return rgb;
}

// The mean colour of each cell of the 32 x 20 grid, from every other pixel of every other row
// (a quarter of them: enough to compare pictures, at a quarter of the cost).
std::vector<std::uint8_t> Grid(const graphics::ShownFrame& frame) {
  constexpr int kCellWidth = kWidth / kGridColumns, kCellHeight = kHeight / kGridRows;
  constexpr std::uint32_t kSamples = (kCellWidth / 2) * (kCellHeight / 2);
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(kGridColumns) * kGridRows * 3);
  for (int y = 0; y < kGridRows * kCellHeight; y += 2) {
    const std::uint8_t* row = frame.indices.data() + static_cast<std::size_t>(y) * kWidth;
    std::uint32_t* cell =
        sums.data() + static_cast<std::size_t>(y / kCellHeight) * kGridColumns * 3;
    for (int x = 0; x < kGridColumns * kCellWidth; x += 2) {
      const graphics::Rgb rgb =
          graphics::RgbOf(frame.palette[row[x] & (graphics::kPaletteSize - 1)]);
      std::uint32_t* c = cell + (x / kCellWidth) * 3;
      for (int k = 0; k < 3; ++k) c[k] += rgb[static_cast<std::size_t>(k)];
    }
  }
  std::vector<std::uint8_t> cells(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    cells[i] = static_cast<std::uint8_t>((sums[i] + kSamples / 2) / kSamples);
  }
  return cells;
}

bool EncodeRgbPng(const std::vector<std::uint8_t>& rgb, int width, int height,
                  std::vector<std::uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &out, PngWrite, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * width * 3));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void ThumbnailPicker::AddFrame(std::int64_t t_us, const graphics::ShownFrame& frame, bool changed) {
  last_us_ = t_us;
  if (!changed && !pictures_.empty()) {
    ++pictures_[last_].looks;
    return;
  }
  Picture p;
  p.cells = Grid(frame);
  p.first_us = t_us;
  p.looks = 1;
  double sum = 0, squares = 0;
  const std::size_t cells = p.cells.size() / 3;
  for (std::size_t i = 0; i < cells; ++i) {
    const double luma =
        0.299 * p.cells[i * 3] + 0.587 * p.cells[i * 3 + 1] + 0.114 * p.cells[i * 3 + 2];
    sum += luma;
    squares += luma * luma;
  }
  const double mean = sum / static_cast<double>(cells);
  p.detail = std::sqrt(std::max(0.0, squares / static_cast<double>(cells) - mean * mean));
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (pictures_[i].cells == p.cells) {
      ++pictures_[i].looks;
      last_ = i;
      return;
    }
  }
  pictures_.push_back(std::move(p));
  last_ = pictures_.size() - 1;
}

std::int64_t ThumbnailPicker::Pick() const {
  if (pictures_.empty()) return -1;
  double most = 0;
  for (const Picture& p : pictures_) most = std::max(most, p.detail);
  if (most < 0.5) return last_us_;  // every picture one colour: the last frame seen
  std::vector<std::size_t> eligible;
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (pictures_[i].detail >= most / 2) eligible.push_back(i);
  }
  std::size_t best = eligible.front();
  double best_cost = -1;
  for (const std::size_t i : eligible) {
    double cost = 0;
    for (const std::size_t j : eligible) {
      if (i == j) continue;
      std::uint32_t d = 0;
      const auto& a = pictures_[i].cells;
      const auto& b = pictures_[j].cells;
      for (std::size_t k = 0; k < a.size(); ++k) d += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
      cost += static_cast<double>(d) * pictures_[j].looks;
    }
    if (best_cost < 0 || cost < best_cost ||
        (cost == best_cost && pictures_[i].first_us < pictures_[best].first_us)) {
      best = i;
      best_cost = cost;
    }
  }
  return pictures_[best].first_us;
}

bool EncodeThumbnail(const graphics::ShownFrame& frame, int size, std::vector<std::uint8_t>& png) {
  const int width = size;
  const int height = std::max(1, static_cast<int>(std::lround(size * double(kHeight) / kWidth)));
  return EncodeRgbPng(Scale(frame, width, height), width, height, png);
}

int RunThumbnail(const std::string& file, const std::string& out, int size) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(kThumbnailMaxRealSeconds));
  // The search has the first half of the time; the run again to the chosen moment, which is
  // deterministic and so no longer than the search's way there, the rest.
  const auto search_deadline = started + (deadline - started) / 2;
  const auto left = [](std::chrono::steady_clock::time_point until) {
    return std::max(
        0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
  };
  // Judged by its size before it is read (the load reads it whole); what is not a regular file
  // the load refuses without reading.
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kThumbnailMaxFileBytes) {
    Say("%s: too large for a thumbnail: the file has %llu bytes; a thumbnail is made of files of "
        "at most %llu",
        file.c_str(), static_cast<unsigned long long>(st.st_size),
        static_cast<unsigned long long>(kThumbnailMaxFileBytes));
    return kExitBadPresentation;
  }
  std::unique_ptr<WorkArea> prepared;
  if (const int code = LoadForTool(file, prepared); code != kExitOk) return code;
  graphics::ShownFrame frame;
  std::int64_t chosen_us = 0;
  {
    Playback playback(Playback::Settings{});
    playback.Adopt(std::move(prepared));
    // The pictures of the first 10 s of the presentation's time, up to its end or the search's
    // time. The watchdog's stop request ends even one long statement (a block skip, a first
    // decode).
    const RunDeadline watchdog(playback, left(search_deadline));
    ThumbnailPicker picker;
    graphics::ShownFrame last;
    const auto search_us = static_cast<std::int64_t>(kThumbnailSearchSeconds * 1e6);
    for (std::int64_t t = 0; t <= search_us; t += kThumbnailLookMicros) {
      playback.AdvanceTo(t);
      playback.TakeFrame(frame);
      const bool changed = t == 0 || frame.palette != last.palette || frame.indices != last.indices;
      if (changed) last = frame;
      picker.AddFrame(t, frame, changed);
      if (playback.ended() || watchdog.passed() ||
          std::chrono::steady_clock::now() > search_deadline) {
        break;
      }
    }
    chosen_us = picker.Pick();
  }
  // The run again up to the chosen moment (it is deterministic), for its frame.
  if (const int code = LoadForTool(file, prepared); code != kExitOk) return code;
  Playback playback(Playback::Settings{});
  playback.Adopt(std::move(prepared));
  {
    const RunDeadline watchdog(playback, left(deadline));
    playback.AdvanceTo(chosen_us);
    playback.TakeFrame(frame);
  }
  std::vector<std::uint8_t> png;
  if (!EncodeThumbnail(frame, size, png)) {
    Say("%s: cannot encode the picture", out.c_str());
    return kExitIo;
  }
  std::string why;
  if (!WriteFileAtomically(out, png, &why)) {
    Say("%s: cannot write: %s", out.c_str(), why.c_str());
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
