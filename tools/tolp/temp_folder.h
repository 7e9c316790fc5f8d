// A folder of the tool's own, made under an unpredictable name and removed with everything in it
// when its owner goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tolp::tool {

class TempFolder {
 public:
  /// Makes the folder from `pattern`, a path whose name ends in "XXXXXX" (mkdtemp's six
  /// characters, made unique). path() is empty when it could not be made.
  explicit TempFolder(std::string pattern) {
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tolp::tool
