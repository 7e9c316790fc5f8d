// Reading PNG files of every colour type with libpng.
#include "tools/tolp/pack_png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace tolp::tool {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct ErrorSink {
  std::string message;
};

// libpng requires that an error handler not return, so this one stores the message and then jumps
// to the setjmp in ReadPngPicture, which builds the error text from it.
void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink) sink->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

// `alpha` has 256 entries, so any 8-bit index can read it, but PLTE may be shorter: with 16
// entries, index 20 gives black and `has_colour` false.
PngColour PngPicture::Colour(std::size_t i, std::uint8_t& alpha_out, bool& has_colour) const {
  if (indexed) {
    const std::uint8_t index = indices[i];
    has_colour = index < palette.size();
    alpha_out = alpha[index];
    return has_colour ? palette[index] : PngColour{0, 0, 0};
  }
  has_colour = true;
  alpha_out = rgba[4 * i + 3];
  return {rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]};
}

PngResult ReadPngPicture(const std::string& path, PngPicture& out, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot be opened for reading";
    return PngResult::kUnreadable;
  }
  unsigned char signature[8] = {};
  // A file shorter than 8 bytes fails here too. The bytes read are gone from the stream, which
  // png_set_sig_bytes later tells libpng.
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error = "is not a PNG file";
    return PngResult::kInvalid;
  }
  ErrorSink sink;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  if (!png) {
    error = "cannot be read (out of memory)";
    return PngResult::kInvalid;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "cannot be read (out of memory)";
    return PngResult::kInvalid;
  }
  // Locals touched after setjmp live outside the jump's reach.
  auto result = std::make_unique<PngPicture>();
  std::vector<png_bytep> rows;
  // setjmp returns 0 at first; a libpng error in any later call comes back here with 1. `result`
  // and `rows` were built before it, so the return frees them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "is damaged: " + sink.message;
    return PngResult::kInvalid;
  }
  png_init_io(png, file.get());
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The bound keeps the pixel buffer to at most 4096 x 4096 x 4 bytes, 64 MiB.
  if (width > 4096 || height > 4096) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "is " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels, larger than the 640 x 480 canvas";
    return PngResult::kInvalid;
  }
  result->width = static_cast<int>(width);
  result->height = static_cast<int>(height);
  result->indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  std::size_t channels = 1;
  if (result->indexed) {
    png_colorp plte = nullptr;
    int plte_count = 0;
    png_get_PLTE(png, info, &plte, &plte_count);
    for (int i = 0; i < plte_count; ++i) {
      result->palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    }
    // tRNS may list fewer entries than PLTE; the indices it leaves out stay opaque.
    result->alpha.assign(256, 255);
    png_bytep trns = nullptr;
    int trns_count = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_get_tRNS(png, info, &trns, &trns_count, nullptr);
      for (int i = 0; i < trns_count && i < 256; ++i)
        result->alpha[static_cast<std::size_t>(i)] = trns[i];
    }
    // Packing gives each index its own byte without scaling it: a 4-bit index 5 stays 5.
    if (depth < 8) png_set_packing(png);
  } else {
    // Everything else as 8-bit RGBA: grey spread to RGB, a tRNS colour made alpha 0.
    channels = 4;
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Unlike packing, this scales the level to the full range: 4-bit grey 5 becomes 85.
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // Opaque alpha is added only where neither an alpha channel nor tRNS supplies one, so each
    // pixel ends up with four bytes.
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !has_trns)
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row size after the transformations must match the buffer's stride, 40 bytes for 10 RGBA
  // pixels; a longer row would be written past its place.
  if (png_get_rowbytes(png, info) != std::size_t(width) * channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = "has a pixel layout that cannot be read";
    return PngResult::kInvalid;
  }
  std::vector<std::uint8_t>& pixels = result->indexed ? result->indices : result->rgba;
  pixels.resize(std::size_t(width) * height * channels);
  rows.resize(height);
  // The row pointers point into `pixels`, which must not be resized from here on.
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = pixels.data() + std::size_t(y) * width * channels;
  png_read_image(png, rows.data());
  // Reading on to the end chunk lets damage after the pixel data fail the read as well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // `out` is assigned only here, so a failed read leaves the caller's picture as it was.
  out = std::move(*result);
  return PngResult::kOk;
}

}  // namespace tolp::tool
