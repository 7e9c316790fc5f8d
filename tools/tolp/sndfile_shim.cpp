// The few libsndfile calls of the tool, bound on first use: libsndfile and the codec libraries
// it brings (FLAC, Vorbis, Opus, MPEG) are loaded only by the commands that read sound,
// so that `tolp info` and the other commands start without them. Each function here has the
// library's own name and signature and forwards to the library's definition.
#include <dlfcn.h>
#include <sndfile.h>

#include <mutex>
#include <string>

namespace {

constexpr char kLibrary[] = "libsndfile.so.1";

void* Library(std::string* failure = nullptr) {
  static std::once_flag once;
  static void* handle = nullptr;
  static std::string error;
  std::call_once(once, [] {
    // Never closed: open files hold its code until the process ends.
    handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = std::string(kLibrary) + " cannot be loaded: " + ::dlerror();
  });
  if (failure) *failure = error;
  return handle;
}

/// The library's own definition of `name`, typed as the function calling it.
template <typename Function>
Function Resolve(const char* name, Function) {
  void* handle = Library();
  return handle ? reinterpret_cast<Function>(::dlsym(handle, name)) : nullptr;
}

const char* LoadFailure() {
  static std::string failure;
  Library(&failure);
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
