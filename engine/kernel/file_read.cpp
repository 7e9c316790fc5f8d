// Whole-file reads of presentations: opened non-blocking, checked with fstat, then read.
#include "engine/kernel/file_read.h"

#include <new>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
// Selects the descriptor-based code in each function below. Without it OpenRegularFile only
// reports failure, ReadWholeRegularFile goes through std::filesystem and stdio, and
// MapWholeRegularFile always reads.
#define TOLP_POSIX_FILES 1
#else
#include <cstdio>
#include <filesystem>
#endif

namespace tolp::kernel {
namespace {

// Fills `error` if the caller gave one and returns false either way, so a bool function can report
// and fail in one return statement. OpenRegularFile ignores the result and returns -1 itself.
bool Refuse(FileReadError* error, FileReadFailure failure, std::string message,
            std::uint64_t size = 0) {
  if (error) {
    error->failure = failure;
    error->message = std::move(message);
    error->size = size;
  }
  return false;
}

std::string TooLargeMessage(std::uint64_t size, std::uint64_t limit) {
  return "the file has " + std::to_string(size) + " bytes; a presentation has at most " +
         std::to_string(limit);
}

#ifdef TOLP_POSIX_FILES
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "Is a directory";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode)) return "not a regular file (a character device)";
  if (S_ISBLK(mode)) return "not a regular file (a block device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}
#endif

}  // namespace

int OpenRegularFile(const std::string& path, std::uint64_t limit, std::uint64_t& size,
                    FileReadError* error) {
  size = 0;
#ifdef TOLP_POSIX_FILES
  // The type is known only after the open, so the flags must suit a device too: O_NOCTTY keeps a
  // terminal from becoming the controlling one. O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    Refuse(error, FileReadFailure::kCannotOpen, std::strerror(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno before strerror reads it.
    const int e = errno;
    ::close(fd);
    Refuse(error, FileReadFailure::kCannotOpen, std::strerror(e));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    Refuse(error, FileReadFailure::kNotRegular, KindOf(st.st_mode));
    return -1;
  }
  // Set before the limit test, so a refusal for size still leaves the length in `size`. A file of
  // exactly `limit` bytes passes.
  size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    ::close(fd);
    Refuse(error, FileReadFailure::kTooLarge, TooLargeMessage(size, limit), size);
    return -1;
  }
  return fd;
#else
  static_cast<void>(path);
  static_cast<void>(limit);
  Refuse(error, FileReadFailure::kCannotOpen, "not available on this system");
  return -1;
#endif
}

bool ReadWholeRegularFile(const std::string& path, std::uint64_t limit,
                          std::unique_ptr<std::uint8_t[]>& data, std::size_t& size,
                          FileReadError* error) {
  // Cleared before anything can fail, so each early return leaves a null buffer and size 0.
  data.reset();
  size = 0;
#ifdef TOLP_POSIX_FILES
  // Non-blocking, so that opening a FIFO without a writer (or a device) returns at once; the
  // type is then checked on the open file itself, so no other file can take its place between
  // the check and the read.
  std::uint64_t length = 0;
  const int fd = OpenRegularFile(path, limit, length, error);
  if (fd < 0) return false;
  // nothrow turns a failed allocation into a null pointer, reported as kNoMemory. An empty file
  // gets one byte, so `data` is not null after a success.
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
  if (!buffer) {
    ::close(fd);
    return Refuse(error, FileReadFailure::kNoMemory, "out of memory for the file", length);
  }
  std::size_t done = 0;
  // One read may return less than asked: with a length of 10, a read of 6 makes the next one ask
  // for 4 bytes at offset 6. Bytes added to the file after the size was taken are not read.
  while (done < length) {
    const ssize_t n = ::read(fd, buffer.get() + done, static_cast<std::size_t>(length) - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The reason is copied before close can change errno. A result of 0 is the end of the file
      // before `length`.
      const std::string why = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
      ::close(fd);
      return Refuse(error, FileReadFailure::kReadError, why, length);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
#else
  // Without POSIX calls: the type and size from the name, then a plain read.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return Refuse(error, FileReadFailure::kCannotOpen, ec.message());
  if (!std::filesystem::is_regular_file(status)) {
    return Refuse(error, FileReadFailure::kNotRegular, "not a regular file");
  }
  const std::uint64_t length = std::filesystem::file_size(path, ec);
  if (ec) return Refuse(error, FileReadFailure::kCannotOpen, ec.message());
  if (length > limit) {
    return Refuse(error, FileReadFailure::kTooLarge, TooLargeMessage(length, limit), length);
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Refuse(error, FileReadFailure::kCannotOpen, "cannot open the file");
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
  if (!buffer) {
    std::fclose(f);
    return Refuse(error, FileReadFailure::kNoMemory, "out of memory for the file", length);
  }
  const std::size_t done = length == 0 ? 0 : std::fread(buffer.get(), 1, length, f);
  std::fclose(f);
  if (done != length) {
    return Refuse(error, FileReadFailure::kReadError, "short read", length);
  }
#endif
  // The outputs are set only once all bytes are in.
  data = std::move(buffer);
  size = static_cast<std::size_t>(length);
  if (error) *error = FileReadError{};
  return true;
}

void FileBytesDeleter::operator()(std::uint8_t* p) const {
#ifdef TOLP_POSIX_FILES
  // The length also tells the two kinds apart: an empty file is never mapped, so 0 can only mean a
  // new[] buffer.
  if (mapped_bytes != 0) {
    ::munmap(p, mapped_bytes);
    return;
  }
#endif
  delete[] p;
}

bool MapWholeRegularFile(const std::string& path, std::uint64_t limit,
                         std::uint64_t min_mapped_bytes, FileBytes& data, std::size_t& size,
                         FileReadError* error) {
  data.reset();
  size = 0;
#ifdef TOLP_POSIX_FILES
  std::uint64_t length = 0;
  const int fd = OpenRegularFile(path, limit, length, error);
  if (fd < 0) return false;
  // mmap refuses a length of 0, so an empty file is read even when `min_mapped_bytes` is 0. With a
  // minimum of 4096, a file of 4095 bytes is read and one of 4096 mapped.
  if (length != 0 && length >= min_mapped_bytes) {
    void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE, fd, 0);
    // The mapping outlives the descriptor, which can be closed at once.
    if (map != MAP_FAILED) {
      ::close(fd);
      data = FileBytes(static_cast<std::uint8_t*>(map),
                       FileBytesDeleter{static_cast<std::size_t>(length)});
      size = static_cast<std::size_t>(length);
      if (error) *error = FileReadError{};
      return true;
    }
  }
  ::close(fd);
#else
  static_cast<void>(min_mapped_bytes);
#endif
  // Reached for files under the minimum and after a failed mmap. The file is opened and checked
  // afresh, so `size` comes from this read.
  std::unique_ptr<std::uint8_t[]> buffer;
  if (!ReadWholeRegularFile(path, limit, buffer, size, error)) return false;
  // The conversion gives a deleter with `mapped_bytes` 0, so the buffer is freed with delete[].
  data = std::move(buffer);
  return true;
}

}  // namespace tolp::kernel
