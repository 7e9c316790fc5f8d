// The few libsndfile calls of the tool, bound on first use: libsndfile and the codec libraries
// it brings (FLAC, Vorbis, Opus, MPEG) are loaded only by the commands that read sound,
// so that `tolp info` and the other commands start without them. Each function here has the
// library's own name and signature and forwards to the library's definition.
#include <sndfile.h>

#include "tools/tolp/lazy_library.h"

namespace {

tolp::tool::LazyLibrary& Library() {
  static tolp::tool::LazyLibrary library("libsndfile.so.1");
  return library;
}

/// The library's own definition of `name`, typed as the function calling it.
template <typename Function>
Function Resolve(const char* name, Function f) {
  return Library().Entry(name, f);
}

const char* LoadFailure() {
  const std::string& failure = Library().load_error();
  return failure.empty() ? "libsndfile lacks an entry point" : failure.c_str();
}

}  // namespace

#define TOLP_FORWARD(name, failed, ...)             \
  static const auto real = Resolve(#name, &::name); \
  return real ? real(__VA_ARGS__) : failed

extern "C" {

SNDFILE* sf_open(const char* path, int mode, SF_INFO* info) {
  TOLP_FORWARD(sf_open, nullptr, path, mode, info);
}
SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int close_desc) {
  TOLP_FORWARD(sf_open_fd, nullptr, fd, mode, info, close_desc);
}
int sf_close(SNDFILE* file) { TOLP_FORWARD(sf_close, 0, file); }
const char* sf_strerror(SNDFILE* file) { TOLP_FORWARD(sf_strerror, LoadFailure(), file); }
sf_count_t sf_readf_double(SNDFILE* file, double* frames, sf_count_t count) {
  TOLP_FORWARD(sf_readf_double, 0, file, frames, count);
}

}  // extern "C"
