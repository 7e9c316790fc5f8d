// Reading a whole presentation file: regular files only, refused before a read could block,
// and no larger than the largest presentation any reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolp::kernel {

/// The largest presentation file the player and every command accept (docs/limits.md).
inline constexpr std::uint64_t kMaxPresentationBytes = std::uint64_t{256} << 20;  // 256 MiB

/// Why a whole-file read failed.
enum class FileReadFailure {
  kNone,
  kCannotOpen,  // missing, no permission, ...
  kNotRegular,  // a directory, FIFO, device or socket
  kTooLarge,    // over the limit, found from the size before anything is read
  kNoMemory,    // the buffer cannot be allocated
  kReadError,   // the read failed or the file shrank
};

struct FileReadError {
  FileReadFailure failure = FileReadFailure::kNone;
  std::string message;     // the system's reason, or what the file is
  std::uint64_t size = 0;  // the file's size, when known
};

/// Frees the bytes of a whole file: a buffer of `new[]`, or the file's mapping (`mapped_bytes`
/// long). Made from the standard deleter, so a plain buffer converts to FileBytes.
struct FileBytesDeleter {
  std::size_t mapped_bytes = 0;  // 0: a buffer of new[]
  FileBytesDeleter() = default;
  explicit FileBytesDeleter(std::size_t mapped) : mapped_bytes(mapped) {}
  FileBytesDeleter(std::default_delete<std::uint8_t[]>) {}  // NOLINT: converts on purpose
  void operator()(std::uint8_t* p) const;
};

/// The bytes of a whole file, as read or mapped.
using FileBytes = std::unique_ptr<std::uint8_t[], FileBytesDeleter>;

/// Reads the whole file at `path` into one buffer of exactly its size (one byte for an empty
/// file, with `size` 0). The file is opened without blocking and checked before it is read: a
/// file that is not regular, or larger than `limit` bytes, is refused without reading. Returns
/// false on failure (nothing kept) and describes it in `error`.
bool ReadWholeRegularFile(const std::string& path, std::uint64_t limit,
                          std::unique_ptr<std::uint8_t[]>& data, std::size_t& size,
                          FileReadError* error);

/// As ReadWholeRegularFile, but a regular file of at least `min_mapped_bytes` is mapped
/// (private, read and write, so that nothing written reaches the file) instead of copied: its
/// pages are read only where they are looked at, and they stay the page cache's. Where mapping
/// is not available or fails, the file is read. A mapped file that another program cuts short
/// meanwhile raises SIGBUS where its lost pages are touched: only a caller that handles it
/// (ends the process with a message) may map.
bool MapWholeRegularFile(const std::string& path, std::uint64_t limit,
                         std::uint64_t min_mapped_bytes, FileBytes& data, std::size_t& size,
                         FileReadError* error);

/// Opens the file at `path` for reading as ReadWholeRegularFile does, without reading it: without
/// blocking, checked on the open file to be regular and of at most `limit` bytes (its size in
/// `size`). Returns the descriptor for the caller to read and close, or -1 with `error` filled.
/// POSIX systems only (elsewhere always -1, kCannotOpen).
int OpenRegularFile(const std::string& path, std::uint64_t limit, std::uint64_t& size,
                    FileReadError* error);

}  // namespace tolp::kernel
