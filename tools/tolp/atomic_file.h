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

/// A directory written whole or not at all: its files go into a new temporary directory beside
/// the target, which Commit renames into place; until then (a failure, an interrupt) the
/// temporary directory and everything in it is removed when the object goes.
class AtomicDirectory {
 public:
  explicit AtomicDirectory(std::string final_path);
  ~AtomicDirectory();
  AtomicDirectory(const AtomicDirectory&) = delete;
  AtomicDirectory& operator=(const AtomicDirectory&) = delete;

  /// Checks the target and makes the temporary directory. A target that exists must be a
  /// directory; when it holds anything it is refused unless `force`, and with `force` every
  /// entry in it (a file or a folder) must be an earlier output of the same command
  /// (`is_own(name)`), or it is
  /// refused naming the first that is not. False with `error` filled when refused or failed.
  bool Prepare(bool force, bool (*is_own)(const std::string& name), std::string* error);

  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }

  /// Puts the temporary directory in place of the target (an earlier output there is removed).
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
