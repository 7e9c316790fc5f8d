// Indexed PNG encoding into memory with libpng.
#include "tools/tolp/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstddef>

namespace tolp::tool {
namespace {

// One object serves as both libpng's io pointer and its error pointer. It borrows the output
// vector, and `message` stays empty unless libpng reports an error.
struct WriteTarget {
  std::vector<std::uint8_t>* out;
  std::string message;
};

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* target = static_cast<WriteTarget*>(png_get_io_ptr(png));
  target->out->insert(target->out->end(), data, data + length);
}

// Nothing is buffered here, but the function must exist: given a null one, libpng may fall back to
// its own, which treats the io pointer as a FILE.
void Flush(png_structp) {}

// libpng requires that an error handler does not return. The message is copied first, then control
// jumps to the setjmp in RunPng.
void OnError(png_structp png, png_const_charp message) {
  auto* target = static_cast<WriteTarget*>(png_get_error_ptr(png));
  if (target) target->message = message;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

/// Plain data for the part that runs under setjmp: no C++ object lives in that frame.
struct PngJob {
  // The pointers are borrowed from EncodeIndexedPng and its caller, which outlive the run.
  const std::uint8_t* indices;
  int width;
  int height;
  int stride;
  int scale;
  int bit_depth;
  int compression_level;
  const png_color* colours;
  int colour_count;
  const png_byte* alpha;
  int alpha_count;
  std::uint8_t* row;  // width x scale bytes
};

bool RunPng(png_structp png, png_infop info, const PngJob* job, WriteTarget* target) {
  // An error in any libpng call below comes back here as a second return. The jump runs no
  // destructors, so locals of this function must stay plain data.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, target, WriteBytes, Flush);
  png_set_compression_level(png, job->compression_level);
  // Palette indices are not magnitudes, so the differences that PNG filters store seldom compress
  // better.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job->width * job->scale),
               static_cast<png_uint_32>(job->height * job->scale), job->bit_depth,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, job->colours, job->colour_count);
  if (job->alpha_count > 0) png_set_tRNS(png, info, job->alpha, job->alpha_count, nullptr);
  png_write_info(png, info);
  // Rows are handed over with one index per byte and libpng packs them: at 4 bits, indices 3 and
  // 10 become the byte 0x3A.
  if (job->bit_depth < 8) png_set_packing(png);
  // The palette has 1 to 256 entries, checked by the caller, so the highest index fits a byte.
  // With 16 colours it is 15, and an index of 200 is written as 0.
  const std::uint8_t limit = static_cast<std::uint8_t>(job->colour_count - 1);
  for (int y = 0; y < job->height; ++y) {
    const std::uint8_t* src = job->indices + static_cast<std::ptrdiff_t>(y) * job->stride;
    std::uint8_t* dst = job->row;
    for (int x = 0; x < job->width; ++x) {
      // An index without a palette entry would make an invalid file: show it as entry 0.
      const std::uint8_t v = src[x] > limit ? 0 : src[x];
      for (int k = 0; k < job->scale; ++k) *dst++ = v;
    }
    // The widened row is written `scale` times: at scale 2, a source row 1 2 becomes two rows of 1
    // 1 2 2.
    for (int k = 0; k < job->scale; ++k) png_write_row(png, job->row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Sixteen entries are the most that 4 bits can index. `alpha` stays empty, so no tRNS chunk is
// written.
IndexedPngFormat ShownFramePngFormat(const std::array<Rgb, 16>& palette) {
  IndexedPngFormat format;
  format.bit_depth = 4;
  format.palette.assign(palette.begin(), palette.end());
  format.compression_level = 1;
  return format;
}

bool EncodeIndexedPng(const std::uint8_t* indices, int width, int height, int stride, int scale,
                      const IndexedPngFormat& format, std::vector<std::uint8_t>& out,
                      std::string* error) {
  out.clear();
  // The shift tests the palette against smaller depths, such as 16 entries at 4 bits; depth 8 is
  // covered by the limit of 256. `alpha` may be shorter than the palette but not longer.
  if (width <= 0 || height <= 0 || scale <= 0 || format.palette.empty() ||
      format.palette.size() > 256 || format.alpha.size() > format.palette.size() ||
      (format.bit_depth != 8 && format.palette.size() > (1u << format.bit_depth))) {
    if (error) *error = "bad picture format";
    return false;
  }
  WriteTarget target{&out, {}};
  // Allocated here rather than in RunPng, so that a jump out of libpng cannot skip the vectors'
  // destructors.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(scale));
  std::vector<png_color> colours(format.palette.size());
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {format.palette[i][0], format.palette[i][1], format.palette[i][2]};
  }
  const PngJob job{indices,
                   width,
                   height,
                   stride,
                   scale,
                   format.bit_depth,
                   format.compression_level,
                   colours.data(),
                   static_cast<int>(colours.size()),
                   format.alpha.data(),
                   static_cast<int>(format.alpha.size()),
                   row.data()};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && RunPng(png, info, &job, &target);
  // Reached on success and failure alike, so both libpng structs are released even after an error
  // jump.
  png_destroy_write_struct(&png, &info);
  if (!ok) {
    // No message means libpng reported no error, as when a struct could not be allocated.
    if (error) *error = target.message.empty() ? "out of memory" : target.message;
    // Drops the part of the picture that was written before the failure.
    out.clear();
  }
  return ok;
}

}  // namespace tolp::tool
