// `tolp thumbnail`: steps the presentation on the virtual clock until a picture shows, then
// writes it scaled down (each thumbnail pixel the mean of the frame pixels it covers).
#include "tools/tolp/thumbnail.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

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
constexpr std::int64_t kLookMicros = 50000;  // a look at the picture every 1/20 s

bool OneColour(const graphics::ShownFrame& frame) {
  const std::uint8_t first = frame.indices[0];
  const auto& p = frame.palette;
  for (const std::uint8_t i : frame.indices) {
    if (i != first && p[i][0] != p[first][0]) return false;
    if (i != first && (p[i][1] != p[first][1] || p[i][2] != p[first][2])) return false;
  }
  return true;
}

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
          const auto& entry =
              frame.palette[frame.indices[static_cast<std::size_t>(sy) * kWidth + sx]];
          sum[0] += entry[2];  // the display's order is blue, green, red
          sum[1] += entry[1];
          sum[2] += entry[0];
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

int RunThumbnail(const std::string& file, const std::string& out, int size) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(kThumbnailMaxRealSeconds));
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
  Playback playback(Playback::Settings{});
  playback.Adopt(std::move(prepared));

  // The first picture that is not one colour; the search ends at 10 s of the presentation's
  // time, at its end, or when the 5 s of real time have passed, with the last frame seen. The
  // watchdog's stop request ends even one long statement (a block skip, a first decode).
  graphics::ShownFrame frame;
  {
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    const RunDeadline watchdog(playback.work_area().run.stop_requested, std::max(0.0, left));
    const auto search_us = static_cast<std::int64_t>(kThumbnailSearchSeconds * 1e6);
    for (std::int64_t t = 0; t <= search_us; t += kLookMicros) {
      playback.AdvanceTo(t);
      playback.TakeFrame(frame);
      if (!OneColour(frame) || playback.ended() || watchdog.passed() ||
          std::chrono::steady_clock::now() > deadline) {
        break;
      }
    }
  }
  const int width = size;
  const int height = std::max(1, static_cast<int>(std::lround(size * double(kHeight) / kWidth)));
  std::vector<std::uint8_t> png;
  if (!EncodeRgbPng(Scale(frame, width, height), width, height, png)) {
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
