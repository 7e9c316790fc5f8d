// Loads the video module on the first video output and opens its writer.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "host/module_search.h"
#include "tools/tolp/video_writer.h"

namespace tolp::tool {
namespace {

// Returns the module's entry point, or null with the reason in `*error` if `error` is given. Only
// success is cached: after a failure the next call searches and loads again.
OpenVideoWriterFunction LoadEntry(std::string* error) {
  static std::mutex mutex;
  static OpenVideoWriterFunction entry = nullptr;
  static std::string failure;
  // Held through the search and the load, so that simultaneous first callers wait for one attempt
  // instead of each making their own.
  std::lock_guard lock(mutex);
  if (entry) return entry;
  failure.clear();
  // Searched beside the program, then in ../lib/tolp (host/module_search.h).
  const std::filesystem::path path = host::FindModule(kVideoModuleName);
  if (path.empty()) {
    failure = std::string("the video module ") + kVideoModuleName + " is not installed " +
              host::DescribeModuleSearch();
  } else if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); !handle) {
    // Never closed: the writers' code lives in it.
    failure = ::dlerror();
  } else {
    entry = reinterpret_cast<OpenVideoWriterFunction>(::dlsym(handle, kVideoModuleEntry));
    if (entry) return entry;
    failure = path.string() + ": no entry " + kVideoModuleEntry;
  }
  if (error) *error = failure;
  return nullptr;
}

}  // namespace

// On success `*error` is left untouched, so callers must test the returned pointer, not the text.
std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, VideoContainer container,
                                               int width, int height, int scale, int fps,
                                               std::string* error) {
  const OpenVideoWriterFunction open = LoadEntry(error);
  if (!open) return nullptr;
  // The entry reports through a plain character buffer; its snprintf cuts messages to 511
  // characters plus the terminator.
  char message[512] = {};
  VideoWriter* writer = open(path.c_str(), static_cast<int>(container), width, height, scale, fps,
                             message, sizeof message);
  if (!writer && error) *error = message;
  // Takes over the object the entry released; a null pointer simply gives an empty result.
  return std::unique_ptr<VideoWriter>(writer);
}

}  // namespace tolp::tool
