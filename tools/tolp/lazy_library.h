// A shared library the tool binds on first use: loaded when one of its entry points is first
// asked for, and never closed (what it made, an open file or a PNG being written, may outlive
// any one call). The forwarding functions of the shims (sndfile_shim.cpp, nettle_shim.cpp,
// image_libs_shim.cpp) find the library's definitions through it, so that only the commands that
// need a library load it.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tolp::tool {

class LazyLibrary {
 public:
  explicit LazyLibrary(const char* name) : name_(name) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  const char* name() const { return name_; }

  /// The library, loaded the first time; null when it cannot be (load_error() says why).
  void* Handle() {
    std::call_once(once_, [this] {
      handle_ = ::dlopen(name_, RTLD_NOW | RTLD_LOCAL);
      if (!handle_) load_error_ = std::string(name_) + " cannot be loaded: " + ::dlerror();
    });
    return handle_;
  }

  /// The library's own definition of `symbol`, typed as the function `Function` that forwards
  /// to it; null when the library or the entry point is missing.
  template <typename Function>
  Function Entry(const char* symbol, Function) {
    void* handle = Handle();
    return handle ? reinterpret_cast<Function>(::dlsym(handle, symbol)) : nullptr;
  }

  /// Why the library could not be loaded; empty when it was.
  const std::string& load_error() {
    Handle();
    return load_error_;
  }

 private:
  const char* name_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string load_error_;
};

}  // namespace tolp::tool
