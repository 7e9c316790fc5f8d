// Outputs written under a temporary name and renamed into place when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tolp::tool {

/// Why `path` cannot take an output: empty when it may (nothing there, a regular file, a link
/// to anything but the kinds below, which the output then replaces without following it), else
/// the reason ("it is a FIFO ...") for a device, FIFO or socket there, or a link to one. Such a
/// path is refused, never replaced: writing an output through one would stream a file that is
/// written with seeks, and replacing it would take the node away from everyone else using it.
std::string OutputPathRefusal(const std::string& path);

/// A temporary file beside `final_path` (same directory, so that the rename is atomic), created
/// by the constructor with O_CREAT|O_EXCL|O_NOFOLLOW under an unpredictable name, so that
/// nothing planted at a guessed name is ever opened or followed. Until Commit() succeeds the
/// final path is untouched; a file never committed is removed when the object goes away, so an
/// interrupted write leaves nothing half-written behind. A final path that holds a device, a
/// FIFO or a socket (or a link to one) is refused (OutputPathRefusal) and never replaced.
class AtomicFile {
 public:
  explicit AtomicFile(std::string final_path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Whether the temporary file was made; if not, error() says why (without the path).
  bool ok() const { return !temp_path_.empty(); }
  const std::string& error() const { return error_; }

  /// Where the content goes: the temporary file, already created (empty) by this object. Open
  /// it through fd() or OpenStream() where possible rather than again by name.
  const std::string& temp_path() const { return temp_path_; }
  const std::string& final_path() const { return final_path_; }

  /// The temporary file, open for reading and writing (-1 when not ok() or given away).
  int fd() const { return fd_; }
  /// The temporary file as a stream with `mode` ("wb", "w+b"); the stream owns the descriptor
  /// from then on. Null (errno set) when not ok() or the stream could not be made.
  std::FILE* OpenStream(const char* mode);

  /// Closes the descriptor if still held and renames the temporary file to the final path. On
  /// failure returns false and fills `error`.
  bool Commit(std::string* error);

 private:
  std::string final_path_;
  std::string temp_path_;
  std::string error_;
  int fd_ = -1;
  bool committed_ = false;
};

/// Which entries an earlier output of a command holds, for AtomicDirectory::Prepare.
struct OutputShape {
  /// Whether `path` (relative to the output directory, "/" between folders) is one the command
  /// writes, as a directory when `directory`, else as a regular file.
  std::function<bool(const std::string& path, bool directory)> is_own;
  /// The entries every complete output holds.
  std::vector<std::string> required;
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
  /// directory (not a link to one); when it holds anything it is refused unless `force`, and
  /// with `force` it must be a complete earlier output of the same command: every entry at
  /// every depth a regular file or directory that `shape.is_own` names, and every one of
  /// `shape.required` there. Otherwise it is refused naming the first entry that is not one
  /// (or the first required one missing). False with `error` filled when refused or failed.
  bool Prepare(bool force, const OutputShape& shape, std::string* error);
  /// The same for an output of regular files only, all at the top (`is_own_file(name)`).
  bool Prepare(bool force, bool (*is_own_file)(const std::string& name), std::string* error);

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

/// Reads a whole regular file (opened without blocking: a FIFO or device is refused, never
/// waited for). On failure returns false and fills `error` with the system's reason.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace tolp::tool
