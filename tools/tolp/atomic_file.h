// Outputs written under a temporary name and renamed into place when complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolp::tool {

/// A temporary path beside `final_path` (same directory, so that the rename is atomic). Until
/// Commit() succeeds the final path is untouched; a path never committed is removed when the
/// object goes away, so an interrupted write leaves nothing half-written behind.
class AtomicFile {
 public:
  explicit AtomicFile(std::string final_path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Where to write the content.
  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }

  /// Renames the temporary file to the final path. On failure returns false and fills `error`.
  bool Commit(std::string* error);

 private:
  std::string final_path_;
  std::string temp_path_;
  bool committed_ = false;
};

/// Writes `size` bytes to `path` through an AtomicFile. On failure returns false and fills
/// `error` with the system's reason.
bool WriteFileAtomically(const std::string& path, const std::uint8_t* data, std::size_t size,
                         std::string* error);
inline bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                std::string* error) {
  return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}
inline bool WriteFileAtomically(const std::string& path, const std::string& text,
                                std::string* error) {
  return WriteFileAtomically(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                             error);
}

/// Reads a whole file. On failure returns false and fills `error` with the system's reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace tolp::tool
