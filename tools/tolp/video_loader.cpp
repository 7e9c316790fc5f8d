// Loads the video module on the first video output and opens its writer.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "tools/tolp/video_writer.h"

namespace tolp::tool {
namespace {

/// Where the module may lie: beside the running program (the build directory, or an installed
/// bin directory), or in the library directory next to it.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> candidates;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path dir = exe.parent_path();
    candidates.push_back((dir / kVideoModuleName).string());
    candidates.push_back((dir / ".." / "lib" / "tolp" / kVideoModuleName).string());
    candidates.push_back((dir / ".." / "lib" / kVideoModuleName).string());
  }
  return candidates;
}

OpenVideoWriterFunction LoadEntry(std::string* error) {
  static std::mutex mutex;
  static OpenVideoWriterFunction entry = nullptr;
  static std::string failure;
  std::lock_guard lock(mutex);
  if (entry) return entry;
  failure.clear();
  for (const std::string& path : ModuleCandidates()) {
    if (::access(path.c_str(), R_OK) != 0) continue;
    // Never closed: the writers' code lives in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = ::dlerror();
      continue;
    }
    entry = reinterpret_cast<OpenVideoWriterFunction>(::dlsym(handle, kVideoModuleEntry));
    if (entry) return entry;
    failure = path + ": no entry " + kVideoModuleEntry;
  }
  if (failure.empty()) {
    failure = std::string("the video module ") + kVideoModuleName + " is not installed beside tolp";
  }
  if (error) *error = failure;
  return nullptr;
}

}  // namespace

std::unique_ptr<VideoWriter> VideoWriter::Open(const std::string& path, VideoContainer container,
                                               int width, int height, int scale, int fps,
                                               std::string* error) {
  const OpenVideoWriterFunction open = LoadEntry(error);
  if (!open) return nullptr;
  char message[512] = {};
  VideoWriter* writer = open(path.c_str(), static_cast<int>(container), width, height, scale, fps,
                             message, sizeof message);
  if (!writer && error) *error = message;
  return std::unique_ptr<VideoWriter>(writer);
}

}  // namespace tolp::tool
