// The libpng and zlib calls of the tool program, bound on first use: the two libraries are
// loaded only by the commands that write or read PNG files, animated PNGs or saved states
// (render, extract, thumbnail, pack, site, trace --keys with a state file ...), so that `tolp
// info` and the others start without them. Each function has the library's own name and
// signature and forwards to the library's definition. Only the program is built with these
// (tests and other programs link the libraries); its link then names neither library.
//
// A library that cannot be loaded leaves nothing sound to return (a PNG half written, a wrong
// checksum): the first call that needs it ends the process with the reason and exit code 3.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "tools/tolp/exit_codes.h"
#include "tools/tolp/lazy_library.h"

namespace {

using tolp::tool::LazyLibrary;

// Each exported function expands TOLP_FORWARD, which keeps that function's library pointer in a
// static local and calls through it. The pointer is filled on the first call by Resolve, which
// asks Png() or Zlib() for the loaded library and then for the symbol, and goes to Unavailable
// when either is missing. Later calls reuse the pointer without another lookup. Arguments and
// results pass through unchanged, so the libraries' own rules on order of calls, null pointers and
// ownership hold for callers of these functions too.
LazyLibrary& Png() {
  static LazyLibrary library("libpng16.so.16");
  return library;
}
// Kept apart from Png() so that a command that calls zlib alone does not load libpng. When libpng
// has already brought in the same zlib as its dependency, dlopen hands back that loaded copy.
LazyLibrary& Zlib() {
  static LazyLibrary library("libz.so.1");
  return library;
}

// _Exit runs no atexit handlers or static destructors and does not flush stdio, so text still
// buffered for stdout is lost. The message itself gets out because stderr is unbuffered. Being
// noreturn, it lets Resolve go on without a null check after each call.
[[noreturn]] void Unavailable(const LazyLibrary& library, const char* what) {
  std::fprintf(stderr, "tolp: %s %s\n", library.name(), what);
  std::_Exit(tolp::tool::kExitIo);
}

/// The library's own definition of `name`, typed as the function calling it.
template <typename Function>
Function Resolve(LazyLibrary& library, const char* name, Function f) {
  // Entry loads the library too, but returns null both for a missing library and for a missing
  // symbol. Asking for the handle first is what tells the two messages apart. A failed load is not
  // tried again, since LazyLibrary loads under call_once.
  if (!library.Handle()) Unavailable(library, "cannot be loaded");
  // The value of f is not used: Entry takes it to deduce the pointer type. That matters because
  // the f passed in is the address of the forwarding function itself, and calling it would recurse
  // without end. dlsym searches from the library's handle, so it finds the library's definition
  // instead.
  const Function entry = library.Entry(name, f);
  if (!entry) Unavailable(library, "lacks an entry point the tool calls");
  return entry;
}

}  // namespace

// The lambda gives each expansion its own static, initialised once even when threads race to the
// first call. The symbol looked up is the spelling of name, and the pointer type comes from the
// header's declaration of the same name, so the two cannot drift apart. Returning the call's
// result also works for void functions. The lookup is finished before the library is entered, so a
// longjmp out of a libpng error cannot leave the static half initialised.
#define TOLP_FORWARD(library, name, ...)                       \
  [&] {                                                        \
    static const auto real = Resolve(library, #name, &::name); \
    return real(__VA_ARGS__);                                  \
  }()

extern "C" {

// C linkage gives these definitions the unmangled names that callers compiled against png.h and
// zlib.h refer to.
png_infop png_create_info_struct(png_const_structrp png_ptr) {
  return TOLP_FORWARD(Png(), png_create_info_struct, png_ptr);
}
// The version string is the one the caller was compiled with. It must go through untouched,
// because libpng compares it with its own version and returns null when they do not fit.
png_structp png_create_read_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                   png_error_ptr error_fn, png_error_ptr warn_fn) {
  return TOLP_FORWARD(Png(), png_create_read_struct, user_png_ver, error_ptr, error_fn, warn_fn);
}
png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                    png_error_ptr error_fn, png_error_ptr warn_fn) {
  return TOLP_FORWARD(Png(), png_create_write_struct, user_png_ver, error_ptr, error_fn, warn_fn);
}
void png_destroy_read_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr,
                             png_infopp end_info_ptr_ptr) {
  TOLP_FORWARD(Png(), png_destroy_read_struct, png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr);
}
void png_destroy_write_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {
  TOLP_FORWARD(Png(), png_destroy_write_struct, png_ptr_ptr, info_ptr_ptr);
}
png_uint_32 png_get_PLTE(png_const_structrp png_ptr, png_inforp info_ptr, png_colorp* palette,
                         int* num_palette) {
  return TOLP_FORWARD(Png(), png_get_PLTE, png_ptr, info_ptr, palette, num_palette);
}
png_byte png_get_bit_depth(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOLP_FORWARD(Png(), png_get_bit_depth, png_ptr, info_ptr);
}
png_byte png_get_color_type(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOLP_FORWARD(Png(), png_get_color_type, png_ptr, info_ptr);
}
png_voidp png_get_error_ptr(png_const_structrp png_ptr) {
  return TOLP_FORWARD(Png(), png_get_error_ptr, png_ptr);
}
png_uint_32 png_get_image_height(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOLP_FORWARD(Png(), png_get_image_height, png_ptr, info_ptr);
}
png_uint_32 png_get_image_width(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOLP_FORWARD(Png(), png_get_image_width, png_ptr, info_ptr);
}
png_voidp png_get_io_ptr(png_const_structrp png_ptr) {
  return TOLP_FORWARD(Png(), png_get_io_ptr, png_ptr);
}
size_t png_get_rowbytes(png_const_structrp png_ptr, png_const_inforp info_ptr) {
  return TOLP_FORWARD(Png(), png_get_rowbytes, png_ptr, info_ptr);
}
png_uint_32 png_get_tRNS(png_const_structrp png_ptr, png_inforp info_ptr, png_bytep* trans_alpha,
                         int* num_trans, png_color_16p* trans_color) {
  return TOLP_FORWARD(Png(), png_get_tRNS, png_ptr, info_ptr, trans_alpha, num_trans, trans_color);
}
png_uint_32 png_get_valid(png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 flag) {
  return TOLP_FORWARD(Png(), png_get_valid, png_ptr, info_ptr, flag);
}
void png_init_io(png_structrp png_ptr, png_FILE_p fp) {
  TOLP_FORWARD(Png(), png_init_io, png_ptr, fp);
}
// The jump skips the frames of this function and of the lambda. Neither holds an object with a
// destructor, and that has to stay so.
void png_longjmp(png_const_structrp png_ptr, int val) {
  TOLP_FORWARD(Png(), png_longjmp, png_ptr, val);
  // The header declares this function noreturn, but a call through a plain function pointer does
  // not carry that promise, so the body needs an end that cannot return.
  std::abort();  // the library's own never returns
}
void png_read_end(png_structrp png_ptr, png_inforp info_ptr) {
  TOLP_FORWARD(Png(), png_read_end, png_ptr, info_ptr);
}
void png_read_image(png_structrp png_ptr, png_bytepp image) {
  TOLP_FORWARD(Png(), png_read_image, png_ptr, image);
}
void png_read_info(png_structrp png_ptr, png_inforp info_ptr) {
  TOLP_FORWARD(Png(), png_read_info, png_ptr, info_ptr);
}
void png_read_update_info(png_structrp png_ptr, png_inforp info_ptr) {
  TOLP_FORWARD(Png(), png_read_update_info, png_ptr, info_ptr);
}
void png_set_IHDR(png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width,
                  png_uint_32 height, int bit_depth, int color_type, int interlace_method,
                  int compression_method, int filter_method) {
  TOLP_FORWARD(Png(), png_set_IHDR, png_ptr, info_ptr, width, height, bit_depth, color_type,
               interlace_method, compression_method, filter_method);
}
void png_set_PLTE(png_structrp png_ptr, png_inforp info_ptr, png_const_colorp palette,
                  int num_palette) {
  TOLP_FORWARD(Png(), png_set_PLTE, png_ptr, info_ptr, palette, num_palette);
}
void png_set_compression_level(png_structrp png_ptr, int level) {
  TOLP_FORWARD(Png(), png_set_compression_level, png_ptr, level);
}
void png_set_expand_gray_1_2_4_to_8(png_structrp png_ptr) {
  TOLP_FORWARD(Png(), png_set_expand_gray_1_2_4_to_8, png_ptr);
}
void png_set_filler(png_structrp png_ptr, png_uint_32 filler, int flags) {
  TOLP_FORWARD(Png(), png_set_filler, png_ptr, filler, flags);
}
void png_set_filter(png_structrp png_ptr, int method, int filters) {
  TOLP_FORWARD(Png(), png_set_filter, png_ptr, method, filters);
}
void png_set_gray_to_rgb(png_structrp png_ptr) {
  TOLP_FORWARD(Png(), png_set_gray_to_rgb, png_ptr);
}
int png_set_interlace_handling(png_structrp png_ptr) {
  return TOLP_FORWARD(Png(), png_set_interlace_handling, png_ptr);
}
// The png_jmpbuf macro expands to a call of this function, so code that uses setjmp with libpng
// needs it forwarded although it does not name it.
jmp_buf* png_set_longjmp_fn(png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
  return TOLP_FORWARD(Png(), png_set_longjmp_fn, png_ptr, longjmp_fn, jmp_buf_size);
}
void png_set_packing(png_structrp png_ptr) { TOLP_FORWARD(Png(), png_set_packing, png_ptr); }
void png_set_sig_bytes(png_structrp png_ptr, int num_bytes) {
  TOLP_FORWARD(Png(), png_set_sig_bytes, png_ptr, num_bytes);
}
void png_set_strip_16(png_structrp png_ptr) { TOLP_FORWARD(Png(), png_set_strip_16, png_ptr); }
void png_set_tRNS(png_structrp png_ptr, png_inforp info_ptr, png_const_bytep trans_alpha,
                  int num_trans, png_const_color_16p trans_color) {
  TOLP_FORWARD(Png(), png_set_tRNS, png_ptr, info_ptr, trans_alpha, num_trans, trans_color);
}
void png_set_tRNS_to_alpha(png_structrp png_ptr) {
  TOLP_FORWARD(Png(), png_set_tRNS_to_alpha, png_ptr);
}
void png_set_write_fn(png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn,
                      png_flush_ptr output_flush_fn) {
  TOLP_FORWARD(Png(), png_set_write_fn, png_ptr, io_ptr, write_data_fn, output_flush_fn);
}
// Works on plain bytes without a png struct, so it can be the call that loads libpng. Zero means
// that the signature matches.
int png_sig_cmp(png_const_bytep sig, size_t start, size_t num_to_check) {
  return TOLP_FORWARD(Png(), png_sig_cmp, sig, start, num_to_check);
}
void png_write_end(png_structrp png_ptr, png_inforp info_ptr) {
  TOLP_FORWARD(Png(), png_write_end, png_ptr, info_ptr);
}
void png_write_info(png_structrp png_ptr, png_const_inforp info_ptr) {
  TOLP_FORWARD(Png(), png_write_info, png_ptr, info_ptr);
}
void png_write_row(png_structrp png_ptr, png_const_bytep row) {
  TOLP_FORWARD(Png(), png_write_row, png_ptr, row);
}

// On entry destLen holds the room in dest, and on success the compressed size. compressBound gives
// a room that is large enough.
int compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  return TOLP_FORWARD(Zlib(), compress2, dest, destLen, source, sourceLen, level);
}
uLong compressBound(uLong sourceLen) { return TOLP_FORWARD(Zlib(), compressBound, sourceLen); }
uLong crc32(uLong crc, const Bytef* buf, uInt len) {
  return TOLP_FORWARD(Zlib(), crc32, crc, buf, len);
}
int inflate(z_streamp strm, int flush) { return TOLP_FORWARD(Zlib(), inflate, strm, flush); }
int inflateEnd(z_streamp strm) { return TOLP_FORWARD(Zlib(), inflateEnd, strm); }
// The inflateInit macro expands to this name and adds the header's version and the size of
// z_stream. zlib checks both against its own, so they must arrive as the caller compiled them.
int inflateInit_(z_streamp strm, const char* version, int stream_size) {
  return TOLP_FORWARD(Zlib(), inflateInit_, strm, version, stream_size);
}

}  // extern "C"
