// Helpers for the tool's tests: running the tool in-process, reading back PNG and WAV files,
// asking ffprobe about video files.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tools/tolp/cli.h"

namespace tolp::testing {

// Runs the tool's entry point inside the test process and reads the files it makes back through
// libpng, libsndfile, a plain walk over RIFF chunks, or the ffprobe program. The PNG and WAV
// readers raise no gtest failure of their own: they hand back an empty picture, `ok` as false or
// no bytes, so a caller checks that before using the contents. WriteIndexedPng works the other way
// and makes an input file, with a fatal assertion if it can't be opened.
struct ToolResult {
  int code = -1;
  std::string out;
  std::string err;
};

/// Runs `tolp ARGS...` in this process and captures what it prints.
inline ToolResult RunTolp(std::vector<std::string> args) {
  args.insert(args.begin(), "tolp");
  // The pointers lead into the strings of `args`, so the program name has to be inserted first and
  // `args` must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As for a real main, argv ends in a null pointer that argc doesn't count.
  argv.push_back(nullptr);
  ToolResult result;
  // Text already buffered for stdout would otherwise be flushed into the capture and show up as
  // the tool's output.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  result.code = tool::RunTool(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  result.err = ::testing::internal::GetCapturedStderr();
  result.out = ::testing::internal::GetCapturedStdout();
  return result;
}

/// Writes an indexed-colour PNG of 8-bit indices: a palette of `palette_size` entries (a pattern
/// of colours, or `colours`) and the tRNS alphas given.
inline void WriteIndexedPng(const std::string& path, int width, int height,
                            const std::vector<std::uint8_t>& indices, int palette_size,
                            const std::vector<std::uint8_t>& alphas = {},
                            const std::vector<png_color>& colours = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion leaves only this function; the calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte(static_cast<std::size_t>(palette_size));
  for (int i = 0; i < palette_size; ++i) {
    // Red and green repeat every 16 entries, but 7 is odd, so blue differs for all 256 possible
    // entries. Entry 17 is {16, 239, 119}.
    plte[std::size_t(i)] =
        png_color{png_byte(i * 16 % 256), png_byte(255 - i * 16 % 256), png_byte(i * 7)};
  }
  // `colours` replaces the whole pattern, so it must hold at least `palette_size` entries: libpng
  // reads that many from it.
  if (!colours.empty()) plte = colours;
  png_set_PLTE(png, info, plte.data(), palette_size);
  // tRNS may be shorter than the palette; entries beyond its end are opaque.
  if (!alphas.empty()) png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(indices.data() + std::size_t(y) * std::size_t(width)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

/// A PNG of any kind read as 8-bit RGB (libpng's simplified reader): width x height x 3 bytes.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> At(int x, int y) const {
    // No bounds check: x and y must lie inside the picture. In one 64 wide, (10, 20) starts at
    // byte (20 * 64 + 10) * 3 = 3870.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline RgbPicture ReadPngAsRgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbPicture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  // Goes between the two read calls: the first fills in the file's own format, and this one
  // decides both the buffer size below and what the second converts to.
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  // Width and height are set only after a full read, so a failed one shows as a 0 x 0 picture.
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}

struct PngPicture {
  bool ok = false;
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int color_type = -1;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> alpha;    // tRNS, empty when absent
  std::vector<std::uint8_t> indices;  // one per pixel, row by row

  std::uint8_t At(int x, int y) const { return indices[static_cast<std::size_t>(y) * width + x]; }
  // Unlike At, this checks its palette lookup: an index without an entry throws std::out_of_range.
  std::array<std::uint8_t, 3> ColourAt(int x, int y) const { return palette.at(At(x, y)); }
};

namespace detail {
// Both pointers are borrowed from ReadPng, which closes the file and returns the picture.
struct PngReadJob {
  FILE* file;
  PngPicture* picture;
};

inline bool ReadPngRows(png_structp png, png_infop info, PngReadJob* job) {
  // libpng reports an error by jumping back here, which skips destructors. Keep locals that own
  // memory out of this function; the vectors it fills belong to the caller.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, job->file);
  png_read_info(png, info);
  PngPicture& p = *job->picture;
  p.width = static_cast<int>(png_get_image_width(png, info));
  p.height = static_cast<int>(png_get_image_height(png, info));
  p.bit_depth = png_get_bit_depth(png, info);
  p.color_type = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count)) {
    for (int i = 0; i < count; ++i)
      p.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
  }
  png_bytep trans = nullptr;
  int trans_count = 0;
  if (png_get_tRNS(png, info, &trans, &trans_count, nullptr))
    p.alpha.assign(trans, trans + trans_count);
  // Spreads 1, 2 and 4-bit indices to one byte each without scaling them, so a row fills `width`
  // bytes. `bit_depth` was read before this and still tells the file's own depth.
  if (p.bit_depth < 8) png_set_packing(png);
  png_read_update_info(png, info);
  p.indices.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    png_read_row(png, p.indices.data() + static_cast<std::size_t>(y) * p.width, nullptr);
  png_read_end(png, nullptr);
  return true;
}
}  // namespace detail

/// Reads an indexed PNG: its palette, tRNS and one index per pixel.
inline PngPicture ReadPng(const std::string& path) {
  PngPicture picture;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return picture;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  detail::PngReadJob job{f, &picture};
  picture.ok = detail::ReadPngRows(png, info, &job);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return picture;
}

struct WavSound {
  bool ok = false;
  int rate = 0;
  int channels = 0;
  int format = 0;                     // SF_FORMAT_* of the file
  std::vector<std::int16_t> samples;  // as 16-bit values
};

inline WavSound ReadWav(const std::string& path) {
  WavSound wav;
  // libsndfile needs `format` to be zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (!sf) return wav;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  wav.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
  // Counts single samples, not frames, so stereo counts double. A file that ends before its
  // announced length leaves `ok` false.
  wav.ok = sf_read_short(sf, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size())) ==
           static_cast<sf_count_t>(wav.samples.size());
  sf_close(sf);
  return wav;
}

/// The raw data bytes of a WAV file's "data" chunk.
inline std::vector<std::uint8_t> WavDataBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::vector<std::uint8_t> all;
  std::uint8_t buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.insert(all.end(), buf, buf + n);
  std::fclose(f);
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; each has a 4-byte name and a
  // 4-byte length before its data.
  for (std::size_t p = 12; p + 8 <= all.size();) {
    // Little-endian. The top byte is made unsigned first, so that a value from 0x80 up isn't
    // shifted into the sign bit of an int.
    const std::uint32_t len = all[p + 4] | all[p + 5] << 8 | all[p + 6] << 16 |
                              static_cast<std::uint32_t>(all[p + 7]) << 24;
    if (std::string(all.begin() + p, all.begin() + p + 4) == "data") {
      // A length that runs past the end of the file is cut to what is there.
      bytes.assign(all.begin() + p + 8,
                   all.begin() + std::min<std::size_t>(all.size(), p + 8 + len));
      break;
    }
    // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
    p += 8 + len + (len & 1);
  }
  return bytes;
}

inline bool HaveFfprobe() { return std::system("ffprobe -version >/dev/null 2>&1") == 0; }

/// ffprobe's view of a file: format and streams as JSON (null when ffprobe fails).
inline nlohmann::json Ffprobe(const std::string& path) {
  // The path stands between single quotes, so it may hold spaces but no single quote.
  // -count_frames makes ffprobe decode the streams and report `nb_read_frames`.
  const std::string command =
      "ffprobe -v error -show_format -show_streams -count_frames -of json '" + path +
      "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return nullptr;
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (::pclose(p) != 0) return nullptr;
  // With exceptions off, text that isn't JSON gives a discarded value, which is neither null nor
  // an object; callers test is_object().
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace tolp::testing
